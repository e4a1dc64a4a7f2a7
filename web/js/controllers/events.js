// The events: the lists (#/zdarzenia?lista=planowane&dzial=2&indeks=5&szukaj=olej&sort=nowe),
// one event (#/zdarzenie/25) and a new report (#/zglos?maszyna=7).
import { noticeBox, notFound } from '../views/common.js';
import { bindCourses } from '../views/course.js';
import { eventView, renewEvent } from '../views/event.js';
import { eventsView, SORT_KEYS } from '../views/events.js';
import { reportView } from '../views/report.js';
import { whileShown } from '../live.js';
import { eventPhotos, LISTS } from '../model.js';
import { filtersOf, go, hashOf, keepHash, pushHash } from '../route.js';
import { modeName, stateName } from '../words.js';

const LAST_LIST = 'zentavo.lastList';

// The address of the list the user saw last in this tab: the event page's way back.
export function lastList() {
  try {
    return window.sessionStorage.getItem(LAST_LIST) || '#/zdarzenia';
  } catch {
    return '#/zdarzenia';
  }
}

// The list's tab, filters, search and order live in the address, so that a link, a reload and
// "Lista zdarzeń" from an event bring back the same list. ?nowe=N marks the event just reported.
export function events(app, { params }) {
  const { model } = app;
  const state = {
    list: LISTS[params.get('lista')] ? params.get('lista') : 'biezace',
    ...filtersOf(params),
    q: params.get('szukaj') || '',
    sort: SORT_KEYS.includes(params.get('sort')) ? params.get('sort') : '',
    fresh: Number(params.get('nowe')) || 0,
  };
  const address = () => hashOf('zdarzenia', {
    lista: state.list, dzial: state.dept, indeks: state.index, szukaj: state.q.trim(), sort: state.sort,
  });
  // A search or an order rewrites the address; another tab or filter is a step Back undoes.
  const remember = (step = false) => {
    if (step) pushHash(address());
    else keepHash(address());
    try { window.sessionStorage.setItem(LAST_LIST, address()); } catch { /* only the way back is lost */ }
  };
  const keyOf = () => `${state.list}/${state.dept}/${state.index}`;
  const load = async () => {
    const key = keyOf();
    return { key, rows: await model.events(state.list, state) };
  };
  const notice = app.takeNotice();
  let screen;
  let shownKey = '';
  const take = ({ key, rows }) => {
    if (key !== keyOf()) return;  // the user chose another list meanwhile
    screen.update(rows, { marked: key === shownKey });
    shownKey = key;
  };
  return app.show(async () => {
    const turn = app.turn;
    const [first, filterBar] = await Promise.all([load(), app.filterBar(state, (f) => {
      Object.assign(state, f);
      remember(true);
      app.refresh();
    })]);
    screen = eventsView({
      state, filterBar, notice: noticeBox(notice),
      onChoose: (list) => {
        state.list = list;
        remember(true);
        app.refresh();
      },
      onSearch: () => remember(),
      onRefresh: () => app.refresh(),
    });
    take(first);
    // Not once the user has gone elsewhere meanwhile: the address is that screen's now.
    if (turn === app.turn) remember();
    return screen.view;
  }).then((shown) => {
    if (!shown) return;
    app.watch(load, take, { kinds: ['events', 'history'] });
    if (state.fresh) screen.reveal(state.fresh);
  });
}

// One event: each action shows the event again as stored after it, and a change made elsewhere
// renews the page in place.
export function event(app, { id }) {
  const { model } = app;
  const notice = app.takeNotice();
  let view = null;
  let handlers = null;
  let last = '';  // the event as last drawn: the same answer again changes nothing
  // Each action works on the event as the page shows it now (a live change may renew it); a
  // change names what the user saw, which its form tells.
  let shown = null;
  const titled = (ev) => { document.title = `Zdarzenie nr ${ev.r0} – Zentavo`; };
  return app.show(async () => {
    const turn = app.turn;
    const ev = await model.event(id);
    if (!ev.r0) return notFound('Nie ma takiego zdarzenia.');
    if (turn === app.turn) titled(ev);
    last = JSON.stringify(ev);
    const after = (text) => () => { app.notice = text; app.route(); };
    shown = ev;
    handlers = {
      loggedIn: true,
      back: lastList(),
      onState: (state, seen) => model.setState(shown, state, seen)
        .then(after(`Zapisano nowy stan: ${stateName(shown.r10, state)}.`)),
      onConvert: (mode, state, seen) => model.convert(shown, { mode, state, seen })
        .then(after(`Zgłoszenie przekształcono: ${modeName(mode)}, ${stateName(mode, state)}.`)),
      onEdit: async (edited, seen) => {
        if (!Object.keys(edited).length) return after('Tytuł i opis są takie jak zapisane: nie było czego zapisać.')();
        await model.editText(shown, edited, seen);
        return after('Zapisano tytuł i opis.')();
      },
      // Both versions are on the screen: the rest of the page catches up with the stored one.
      onConflict: () => app.refresh(),
      onDrop: after('Twoją zmianę porzucono. Strona pokazuje zdarzenie takie, jakie jest zapisane.'),
      onPhoto: (file) => model.attachPhoto(shown, file).then((key) => after(`Dołączono zdjęcie (nr ${key}).`)()),
      onAck: (which) => model.acknowledge(shown.r0, which).then(after(`Potwierdzono (${which ? 'F' : 'P'}).`)),
    };
    view = eventView(ev, { ...handlers, notice, photos: eventPhotos(ev) });
    return view;
  }).then((drawn) => {
    if (!drawn || !view) return;
    // A change made elsewhere shows here; the forms the user is busy with stay as they are.
    app.watch(() => model.event(id), (now) => {
      const text = JSON.stringify(now);
      if (!now.r0 || text === last) return;
      last = text;
      shown = now;
      titled(now);
      renewEvent(view, now, { ...handlers, photos: eventPhotos(now) });
    }, { kinds: ['events', 'history', 'photos'] });
  });
}

// Every event's course (views/course.js) is filled from the server, page by page as the user asks
// for more, and again at every change while it is shown.
export function followCourses(model) {
  bindCourses((id, view) => {
    let pages = 1;
    const load = () => model.course(id, pages).then(view.show, view.failed);
    view.onMore(() => {
      pages += 1;
      load();
    });
    whileShown(view.section, () => load());
    load();
  });
}

// A new failure, job, note or request; once it is made, the current events, with the new one
// marked and a link to it.
//
// What is typed is kept in this tab (sessionStorage) until the report is made: a session that
// expires meanwhile leads to the login, which returns here with the fields as they were, and a
// report that was being sent is sent then.
const REPORT_DRAFT = 'zentavo.reportDraft';

function stored(key) {
  try {
    return JSON.parse(window.sessionStorage.getItem(key) || 'null');
  } catch {
    return null;
  }
}

function store(key, value) {
  try {
    if (value === null) window.sessionStorage.removeItem(key);
    else window.sessionStorage.setItem(key, JSON.stringify(value));
  } catch { /* only the draft is lost */ }
}

// What one user typed is not offered to the next one in the same tab.
export function forgetDrafts() {
  store(REPORT_DRAFT, null);
}

export function report(app, { params }) {
  const { model } = app;
  const draft = stored(REPORT_DRAFT);
  // Sent once: a second failure leaves it in the fields, for the user.
  if (draft?.send) store(REPORT_DRAFT, { ...draft, send: false });
  return app.show(async () => reportView(await model.machines(), {
    machine: Number(params.get('maszyna')) || 0,
    draft,
    onDraft: (typed) => store(REPORT_DRAFT, typed),
    onReport: async (made) => {
      let id;
      try {
        id = await model.report(made);
      } catch (error) {
        // Sent again after a login only when the session was what failed.
        if (error.status !== 401) store(REPORT_DRAFT, { ...stored(REPORT_DRAFT), send: false });
        throw error;
      }
      store(REPORT_DRAFT, null);
      const what = modeName(made.mode).toLowerCase();
      app.notice = id
        ? { text: `Zgłoszono: ${what} nr ${id} „${made.title}”. Na liście poniżej to zdarzenie jest wyróżnione.`, link: [`#/zdarzenie/${id}`, 'Otwórz je'] }
        : `Zgłoszono: ${what} „${made.title}”.`;
      go(hashOf('zdarzenia', { lista: 'biezace', nowe: id }));
    },
  }));
}
