// The plant as the front end sees it: the logged-in user and the session (kept for this tab only), the
// dictionaries, and one method per read or change, each a command of the server.
import { call, callSecret, callText, endSession, write, loginToken, uploadPhoto, useSession, ApiError } from './api.js';
import { brToLines } from './dom.js';

const USER_KEY = 'zentavo.user';

export const LISTS = {
  biezace: 'get_crr_ev',
  zamkniete: 'get_old_ev',
  planowane: 'get_npm_ev',
};

export class Model {
  constructor(storage = window.sessionStorage) {
    this.storage = storage;
    this.dicts = new Map();
    useSession(() => this.user?.token || '');
  }

  // The user whose session has not ended; null when nobody is logged in.
  get user() {
    try {
      const user = JSON.parse(this.storage.getItem(USER_KEY) || 'null');
      const live = user && user.id > 0 && user.token && user.expires * 1000 > Date.now();
      return live ? user : null;
    } catch {
      return null;
    }
  }

  // Logs in by PIN or password; answers the user, or null when none matched.
  async login(secret) {
    const answer = await callSecret('web_login', { token: loginToken(secret) });
    if (!answer || !(answer.id > 0) || !answer.token) return null;
    const user = {
      id: answer.id, name: String(answer.user ?? '').trim(), prof: answer.prof, rights: answer.uprs,
      token: answer.token, expires: answer.expires,
    };
    this.storage.setItem(USER_KEY, JSON.stringify(user));
    return user;
  }

  // Ends the session on the server too, so that a copy of the token is worth nothing; the token
  // is forgotten here whatever the server answers, or if it does not.
  logout() {
    const token = this.user?.token;
    this.forget();
    if (token) return endSession(token).catch(() => {});
    return Promise.resolve();
  }

  // Forgets the session in this tab only: the server no longer takes it.
  forget() {
    this.storage.removeItem(USER_KEY);
  }

  requireUser() {
    const user = this.user;
    if (!user) throw new ApiError('Zaloguj się, aby wykonać tę czynność.');
    return user;
  }

  // Dictionary entries {id, name, code}: 1 departments, 2 inspection indexes.
  async dictionary(type) {
    if (!this.dicts.has(type)) {
      const rows = await call('zel_getdict2', { p1: type });
      this.dicts.set(type, rows.map((r) => ({ id: r.r0, name: r.r1, code: r.r2 })));
    }
    return this.dicts.get(type);
  }

  events(list, { dept = 0, index = 0, overdue = true } = {}) {
    const args = { q1: dept, q2: index };
    if (list === 'planowane') args.q3 = overdue;
    return call(LISTS[list] || LISTS.biezace, args);
  }

  event(id) {
    return call('get_aev_info', { q1: id });
  }

  machines({ dept = 0, index = 0 } = {}) {
    return call('get_asset_list', { p1: dept, p2: index });
  }

  meters({ dept = 0, index = 0 } = {}) {
    return call('get_asset_list_count', { p1: dept, p2: index });
  }

  inspections() {
    return call('get_insp_list', {});
  }

  instructions(id) {
    return call('get_insp_lc', { p1: id });
  }

  machinesOfIndex(index) {
    return call('get_insp_idx', { p1: index });
  }

  overview({ dept = 0, index = 0, plan = false } = {}) {
    return callText('get_asset_pmrm', { q1: dept, q2: index, q3: plan ? 1 : 0 });
  }

  // A new failure, job, note or request on a machine. The command answers no key: the new event
  // is the newest open one of this mode on this machine, which the current list names.
  async report({ mode, machine, title, description }) {
    const user = this.requireUser();
    await write('ev_command', { q0: 0, q10: user.id, q11: mode, q12: 0, q17: machine, q20: title, q21: description });
    const rows = await call(LISTS.biezace, {}).catch(() => []);
    const mine = rows.filter((r) => r.r40 === machine && r.r10 === mode);
    return mine.length ? Math.max(...mine.map((r) => r.r0)) : 0;
  }

  // The command writes the title and description on every call: each change sends them as they
  // are stored now, never as a page loaded them, so that nobody's edit in between is undone.
  change(ev, { state = ev.r12, title = brToLines(ev.r20), description = brToLines(ev.r21) } = {}) {
    const user = this.requireUser();
    return write('ev_command', { q0: ev.r0, q10: user.id, q11: ev.r10, q12: state, q20: title, q21: description });
  }

  async current(ev) {
    const now = await this.event(ev.r0);
    if (!now.r0) throw new ApiError('Tego zdarzenia już nie ma (usunięto je).', 404);
    return now;
  }

  async setState(ev, state) {
    return this.change(await this.current(ev), { state });
  }

  // A new title and description, unless the stored ones are no longer those the user saw
  // (`seen`: {r20, r21}); then nothing is written and the stored event is answered.
  async editText(ev, { title, description, seen }) {
    const now = await this.current(ev);
    if (now.r20 !== seen.r20 || now.r21 !== seen.r21) return now;
    await this.change(now, { title, description });
    return null;
  }

  async convert(ev, { mode, state }) {
    const user = this.requireUser();
    const now = await this.current(ev);
    return write('ev_command', {
      q0: now.r0, q1: mode, q10: user.id, q11: 3, q12: state, q20: brToLines(now.r20), q21: brToLines(now.r21),
    });
  }

  // which: 0 the flag P, 1 the flag F.
  acknowledge(eventId, which) {
    const user = this.requireUser();
    return write('update_ppfp', { q0: which, q1: eventId, q2: user.id, q3: user.name });
  }

  completeInspection(id, { result, remarks }) {
    const user = this.requireUser();
    return write('insp_command', { q0: id, q1: result, q2: remarks, q3: user.id });
  }

  recordReading(machine, { reading, previous }) {
    const user = this.requireUser();
    return write('count_command', { q0: machine, q1: reading, q2: previous, q3: user.id });
  }

  // Stores the photo; an event of the modes the event command changes gets a line naming it in
  // its description, which is where the event's photos are found again.
  async attachPhoto(ev, file) {
    this.requireUser();
    const key = await uploadPhoto(file);
    if (ev && ev.r0 > 0 && ev.r10 >= 0 && ev.r10 <= 5) {
      // The line goes to the end of the description as stored now.
      const now = await this.current(ev);
      const description = brToLines(now.r21);
      await this.change(now, { description: (description ? description + '\n' : '') + photoLine(key) });
    }
    return key;
  }
}

export function photoLine(key) {
  return `Zdjęcie FID:${key}`;
}

// Photo keys named in a description.
export function photoKeys(text) {
  return [...String(text ?? '').matchAll(/FID:(\d+)/g)].map((m) => Number(m[1]));
}
