// The plant as the front end sees it: the logged-in user and the session (kept for this tab only), the
// dictionaries, and one method per read or change, each a command of the server.
import {
  call, callSecret, callText, endSession, write, writeJson, loginToken, uploadPhoto, attachPhoto, useSession, ApiError,
} from './api.js';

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

  // A display token made with the session: the wall screen that carries it gets live changes
  // without a login, and can change nothing.
  async displayToken() {
    this.requireUser();
    const answer = await callSecret('display_token', {});
    if (!answer?.display) throw new ApiError('Serwer odpowiedział w nieoczekiwany sposób.');
    return answer.display;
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

  // A new failure, job, note or request on a machine; answers the new event's key.
  async report({ mode, machine, title, description }) {
    const user = this.requireUser();
    const answer = await writeJson('ev_report', { q10: user.id, q11: mode, q17: machine, q20: title, q21: description });
    return answer.r0;
  }

  // Changes to an event name what the user saw, and carry only what changes: the server
  // compares under the row lock and, when the stored event is no longer what the user saw,
  // writes nothing and answers 409 with the event as stored now (api.js storedVersion).
  changeEvent(ev, change) {
    const user = this.requireUser();
    return writeJson('ev_change', { q0: ev.r0, q10: user.id, ...change });
  }

  // `seen`: the state shown on the screen when the user chose, not one read again now, which
  // would hide a move made in between.
  setState(ev, state, seen = ev.r12) {
    return this.changeEvent(ev, { state, seen_state: seen });
  }

  // A request (mode 3) becomes an event of another mode.
  convert(ev, { mode, state, seen = ev.r12 }) {
    return this.changeEvent(ev, { state, seen_state: seen, mode });
  }

  // `edited`: {title, description}, only those the user changed (lines separated by LF); the
  // others are not written, so that they stay byte for byte as stored. `seen`: {r20, r21} as
  // the event's answer gave them when the form was drawn.
  editText(ev, edited, seen) {
    return this.changeEvent(ev, { ...edited, seen_title: seen.r20, seen_description: seen.r21 });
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
  // its description, which is where the event's photos are found again. The server does both
  // together: no photo without its line, no line without its photo.
  attachPhoto(ev, file) {
    const user = this.requireUser();
    if (ev && ev.r0 > 0 && ev.r10 >= 0 && ev.r10 <= 5) return attachPhoto({ q0: ev.r0, q10: user.id }, file);
    return uploadPhoto(file);
  }
}

export function photoLine(key) {
  return `Zdjęcie FID:${key}`;
}

// Photo keys named in a description.
export function photoKeys(text) {
  return [...String(text ?? '').matchAll(/FID:(\d+)/g)].map((m) => Number(m[1]));
}
