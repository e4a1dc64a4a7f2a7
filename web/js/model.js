// The plant as the front end sees it: the session (session.js holds it), the dictionaries, and one
// method per read or change, each a command of the server. Screens get their data here and only
// here: no view asks the server.
import {
  call, callSecret, callText, endSession, write, writeJson, loginToken, uploadPhoto, attachPhoto, photoUrl, storedVersion,
  streamTicket, ApiError,
} from './api.js';
import { currentUser, forgetUser, keepRights, keepUser, rightsKnown, sessionEnded } from './session.js';

export const LISTS = {
  biezace: 'get_crr_ev',
  zamkniete: 'get_old_ev',
  planowane: 'get_npm_ev',
};

// Entries of an event's course and of a machine's closed events asked for at once.
const COURSE_PAGE = 50;
const MACHINE_PAGE = 20;
// The machines a figures screen ranks.
const TOP = 10;

export class Model {
  constructor() {
    this.dicts = new Map();
  }

  // The user whose session has not ended; null when nobody is logged in.
  get user() {
    return currentUser();
  }

  // Logs in by PIN or password; answers the user, or null when none matched.
  async login(secret) {
    const answer = await callSecret('web_login', { token: loginToken(secret) });
    if (!answer || !(answer.id > 0) || !answer.token) return null;
    const user = {
      id: answer.id, name: String(answer.user ?? '').trim(), prof: answer.prof, rights: answer.uprs,
      token: answer.token, expires: answer.expires,
    };
    keepUser(user);
    return user;
  }

  // What the user of `token` may do, as the server decides it ([web] rights): asked once per
  // session (after a login, or a reload with a session kept); a failure offers every action.
  async loadRights(token) {
    if (!token || rightsKnown(token)) return;
    let actions = null;
    try {
      actions = (await call('web_rights')).actions || null;
    } catch {
      actions = null;
    }
    keepRights(token, actions);
  }

  // A ticket for the stream of live changes: with the session, else with the display token of a
  // wall screen; null with neither.
  streamTicket(display = '') {
    return streamTicket(this.user ? '' : display);
  }

  // Whether the server answers: a failure tells the connection's notice (connection.js).
  probe() {
    return callText('test', {}).catch(() => {});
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
    forgetUser();
    if (token) sessionEnded(token);
    if (token) return endSession(token).catch(() => {});
    return Promise.resolve();
  }

  // Forgets the session in this tab only: the server no longer takes it.
  forget() {
    forgetUser();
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

  // The entries of event `id`'s course, oldest first, `pages` pages of them: {entries, more}.
  async course(id, pages = 1) {
    const entries = [];
    let page = 0;
    let answer;
    do {
      answer = await call('get_event_course', { id, limit: COURSE_PAGE, page });
      entries.push(...answer.entries);
      page += 1;
    } while (answer.more && page < pages);
    return { entries, more: Boolean(answer.more) };
  }

  // Machine `id`: its data, its meter, its open events and page `page` of its closed ones; the
  // server's 404 when there is no such machine.
  machinePage(id, page = 0) {
    return call('get_machine_page', { id, page, limit: MACHINE_PAGE });
  }

  // The reliability figures of `current` ({days, dept, index, machine}), with the machines that
  // take most downtime and fail most.
  async figures(current) {
    const args = { days: current.days, department: current.dept, index: current.index, machine: current.machine };
    const [figures, byDown, byCount] = await Promise.all([
      call('get_figures', args),
      call('get_figures_machines', { ...args, by: 'downtime', limit: TOP }),
      call('get_figures_machines', { ...args, by: 'failures', limit: TOP }),
    ]);
    return { figures, byDown, byCount, top: TOP };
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
  // writes nothing and answers 409 with the event as stored now: the error then carries it as
  // `stored`.
  async changeEvent(ev, change) {
    const user = this.requireUser();
    try {
      return await writeJson('ev_change', { q0: ev.r0, q10: user.id, ...change });
    } catch (error) {
      error.stored = storedVersion(error);
      throw error;
    }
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

// The photos of event `ev`, {key, label, url}: its machine's, then those its description names.
export function eventPhotos(ev) {
  const photos = [];
  if (ev.r46 > 0) photos.push({ key: ev.r46, label: 'Zdjęcie maszyny' });
  for (const m of String(ev.r21 ?? '').matchAll(/FID:(\d+)/g)) photos.push({ key: Number(m[1]), label: `Zdjęcie ${Number(m[1])}` });
  return photos.map((photo) => ({ ...photo, url: photoUrl(photo.key) }));
}
