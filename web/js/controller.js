// Routes the address (#/zdarzenia, #/zdarzenie/25, ...) to a screen: fetches what it shows
// from the model, renders the view, and turns the view's actions into model calls. After a
// change the screen is fetched again, so it shows the database as it now is. Lists, the event
// page and the wall screen fetch again at once when the server tells of a change (live.js), and
// by themselves now and then (refresh.js) should a change not come through; above the screen, a
// notice says when the server does not answer, and how old the data shown is.
import { el, icon, replace } from './dom.js';
import { errorBox, filters, loading, notFound } from './views/common.js';
import { headerView } from './views/header.js';
import { loginView } from './views/login.js';
import { eventsView, SORT_KEYS } from './views/events.js';
import { eventView, renewEvent } from './views/event.js';
import { reportView } from './views/report.js';
import { machinesView } from './views/machines.js';
import { inspectionsView, inspectionView } from './views/inspections.js';
import { overviewView } from './views/overview.js';
import { machineScreen } from './views/machine.js';
import { figuresScreen, PERIODS } from './views/figures.js';
import { loadRights, rightsKnown } from './rights.js';
import { onChange, reconnect, streaming, useTickets, whenStreamChanges } from './live.js';
import { LISTS } from './model.js';
import { callText, streamTicket, whenSessionExpires } from './api.js';
import { connectionState, openedWithoutServer, whenConnectionChanges } from './connection.js';
import { hashOf, keepHash, parseHash, routing } from './route.js';
import { startRefresh } from './refresh.js';
import { agoText, modeName, momentText, numberText, stateName } from './words.js';

// The overview refreshes itself every minute, or every ?co=N seconds (at least 5) on a wall
// screen; the lists every LIST_REFRESH_S seconds.
const OVERVIEW_REFRESH_S = 60;
const LIST_REFRESH_S = 30;
// While the stream of changes is open, changes come by it: the fallback asks more rarely.
const LIVE_REFRESH_S = 120;
const OVERVIEW_LIVE_REFRESH_S = 300;
// Changes come in bursts (a move writes the event and its history): one fetch after the last.
const LIVE_SETTLE_MS = 300;
const CHANGE_KINDS = ['events', 'history', 'readings', 'photos'];
// While the server does not answer, a screen without a refresh of its own asks every few seconds.
const PROBE_MS = 5000;
const LAST_LIST = 'zentavo.lastList';
// The wall screen's address may carry a display token: live changes without a login.
const DISPLAY_PARAM = 'wyswietlacz';

const TITLES = {
  zdarzenia: 'Zdarzenia', zdarzenie: 'Zdarzenie', zglos: 'Nowe zgłoszenie', maszyny: 'Maszyny', maszyna: 'Maszyna',
  przeglady: 'Przeglądy', przeglad: 'Przegląd', tablica: 'Tablica', wskazniki: 'Wskaźniki', logowanie: 'Logowanie',
};

function filterParams(params) {
  return { dept: Number(params.get('dzial')) || 0, index: Number(params.get('indeks')) || 0 };
}

// Whether a change from the stream concerns a screen that shows `kinds` (undefined: any change). A
// change that says nothing readable, and the stream back after a loss, concern every screen.
function concerns(change, kinds) {
  if (!kinds || change.reconnected || !CHANGE_KINDS.some((k) => k in change)) return true;
  return kinds.some((k) => change[k]);
}

function go(hash) {
  if (window.location.hash === hash) window.dispatchEvent(new HashChangeEvent('hashchange'));
  else window.location.hash = hash;
}

// A notice after an action: its words, and a link to what was made.
function noticeBox(notice) {
  if (!notice) return null;
  const { text, link } = typeof notice === 'string' ? { text: notice } : notice;
  return el('p', { class: 'msg ok', role: 'status' }, icon('check-circle-outline'), ' ', text,
    link ? [' ', el('a', { href: link[0] }, link[1])] : null);
}

export class Controller {
  constructor(model, header, main, connection) {
    this.model = model;
    this.header = header;
    this.main = main;
    this.connection = connection;
    this.turn = 0;
    this.refresher = null;
    this.probe = 0;
    this.ticker = 0;
    this.offlineError = false;  // the screen is an error because the server did not answer
    this.notice = '';
    this.shownAt = 0;  // when the server sent the data on the screen; 0 for none
    this.liveKinds = null;  // what changes the screen's refresher follows; null: none
    this.settle = 0;
  }

  start() {
    window.addEventListener('hashchange', () => this.route());
    // The server no longer takes the session: back to the login, which returns to this screen.
    whenSessionExpires(() => {
      if (!this.model.user) return;  // another request of the same screen came first
      this.model.forget();
      reconnect();
      this.notice = 'Sesja wygasła. Zaloguj się ponownie.';
      this.route();
    });
    // A stream's ticket comes with the session, or on a wall screen with its display token.
    useTickets(() => streamTicket(this.model.user ? '' : parseHash().params.get(DISPLAY_PARAM) || ''));
    whenConnectionChanges(() => this.connectionChanged());
    // One stream for the page's life, not one per screen: each screen's refresher follows it.
    onChange((change) => this.liveChange(change));
    // The stream lost: ask at once whether the server is there, so that the notice comes now.
    whenStreamChanges((open) => { if (!open) this.refresher?.now(); });
    openedWithoutServer();
    this.route();
  }

  focusHeading() {
    const h1 = this.main.querySelector('h1');
    if (h1) {
      if (!h1.hasAttribute('tabindex')) h1.setAttribute('tabindex', '-1');
      h1.focus({ preventScroll: true });
    }
  }

  connectionChanged() {
    const { lostSince } = connectionState();
    clearInterval(this.probe);
    clearInterval(this.ticker);
    if (lostSince) {
      // The age of the data grows while the notice stands; a screen without a refresh of its
      // own asks the server until it answers again.
      this.ticker = setInterval(() => this.showConnection(), 30000);
      if (!this.refresher) this.probe = setInterval(() => callText('test', {}).catch(() => {}), PROBE_MS);
    } else if (this.offlineError) {
      this.route();  // the screen failed for want of the server: it is back
      return;
    }
    this.showConnection();
  }

  showConnection() {
    const { lostSince, lastAnswer } = connectionState();
    if (!lostSince) {
      this.connection.hidden = true;
      this.connection.replaceChildren();
      return;
    }
    let data = 'Nie ma jeszcze żadnych danych z serwera.';
    if (this.shownAt) data = `Dane na ekranie z ${momentText(this.shownAt)}, ${agoText(this.shownAt)}.`;
    else if (lastAnswer) data = `Ostatnie dane z serwera: ${momentText(lastAnswer)}, ${agoText(lastAnswer)}.`;
    replace(this.connection, icon('cloud-off-outline'),
      ` Brak połączenia z serwerem od ${momentText(lostSince)}. ${data} Strona połączy się sama, gdy serwer wróci.`);
    this.connection.hidden = false;
  }

  // A screen whose data arrives after the user has moved on is not shown. The new screen's
  // heading takes the focus, so that a keyboard or a screen reader starts there.
  async show(render) {
    const turn = ++this.turn;
    const keep = this.keepFocus;
    this.keepFocus = '';
    replace(this.main, loading());
    this.offlineError = false;
    try {
      const node = await render();
      if (turn === this.turn && node) {
        replace(this.main, node);
        this.shownAt = Date.now();
        const kept = keep && this.main.querySelector(`[name="${keep}"]`);
        if (kept) kept.focus();
        else this.focusHeading();
      }
    } catch (error) {
      if (turn === this.turn) {
        this.offlineError = !error.status && connectionState().lostSince > 0;
        replace(this.main, errorBox(error, () => this.route()));
      }
    }
    if (turn === this.turn) this.showConnection();
    return turn === this.turn;
  }

  liveChange(change) {
    if (!this.refresher || !this.liveKinds || !concerns(change, this.liveKinds.kinds)) return;
    clearTimeout(this.settle);
    this.settle = setTimeout(() => this.refresher?.now(), LIVE_SETTLE_MS);
  }

  // Fetches the screen's data again and again until the screen changes: at once when the stream
  // tells of a change of `kinds` (undefined: any), else every `every` seconds, every `calm`
  // seconds while the stream is open.
  watch(load, onData, { onError = () => {}, every = LIST_REFRESH_S, calm = LIVE_REFRESH_S, kinds } = {}) {
    const turn = this.turn;
    this.liveKinds = { kinds };
    this.refresher = startRefresh({
      every: () => (streaming() ? Math.max(every, calm) : every) * 1000,
      load,
      onData: (data) => {
        if (turn !== this.turn) return;
        onData(data);
        this.shownAt = Date.now();
        this.showConnection();
      },
      onError: (error) => {
        if (turn !== this.turn) return;
        onError(error);
        this.showConnection();
      },
    });
  }

  takeNotice() {
    const notice = this.notice;
    this.notice = '';
    return notice;
  }

  // A filter that opens the same screen anew keeps the focus (keepFocus: its name); any other
  // change of address moves it to the new screen's heading.
  refilter(hash) {
    this.keepFocus = document.activeElement?.name || '';
    go(hash);
  }

  route() {
    routing();
    this.refresher?.stop();
    this.refresher = null;
    this.liveKinds = null;
    clearTimeout(this.settle);
    this.screen?.stop?.();
    this.screen = null;
    this.shownAt = 0;
    this.offlineError = false;
    this.connectionChanged();
    const { parts, params, bad } = parseHash();
    const user = this.model.user;
    // What the user may do is asked once per session (after a login, or a reload with a session
    // kept): the screen is drawn once it is known, so that it offers only that.
    if (user && !rightsKnown(user.token)) {
      const turn = ++this.turn;
      replace(this.main, loading());
      loadRights(user.token).then(() => { if (turn === this.turn) this.route(); });
      return undefined;
    }
    const screen = bad ? '' : parts[0] || 'zdarzenia';
    const wall = screen === 'tablica' && params.get('ekran') === 'pelny';
    document.body.classList.toggle('wall', wall);
    // A wall screen is dark unless asked to be light; the board follows the browser's choice.
    document.body.classList.toggle('dark', wall && params.get('motyw') !== 'jasny');
    document.body.classList.toggle('light', params.get('motyw') === 'jasny');
    document.body.classList.toggle('board', screen === 'tablica');
    replace(this.header, headerView(user, screen, () => this.logout(), () => this.focusHeading()));
    document.title = `${TITLES[screen] || 'Nie znaleziono'} – Zentavo`;
    try {
      if (bad) return this.missing('Ten adres jest błędny.');
      if (screen === 'tablica') return this.overview(params);
      if (!user) return this.login(parts.length ? window.location.hash : '#/zdarzenia');
      const id = /^\d+$/.test(parts[1] || '') ? Number(parts[1]) : 0;
      switch (screen) {
        case 'zdarzenia': return this.events(params);
        case 'zdarzenie': return id ? this.event(id) : this.missing('Nie ma takiego zdarzenia.');
        case 'zglos': return this.report(Number(params.get('maszyna')) || 0);
        case 'maszyny': return this.machines(params);
        case 'maszyna': return id ? this.show(() => machineScreen(id, Math.max(0, Number(params.get('strona')) || 0)))
          : this.missing('Nie ma takiej maszyny.');
        case 'przeglady': return this.inspections();
        case 'przeglad': return id ? this.inspection(id) : this.missing('Nie ma takiego przeglądu.');
        case 'wskazniki': return this.figures(params);
        case 'logowanie': return go('#/zdarzenia');
        default: return this.missing();
      }
    } catch (error) {
      return this.show(() => { throw error; });
    }
  }

  missing(text) {
    ++this.turn;
    document.title = 'Nie znaleziono – Zentavo';
    replace(this.main, notFound(text));
    this.focusHeading();
  }

  login(target) {
    ++this.turn;
    document.title = 'Logowanie – Zentavo';
    const notice = this.takeNotice();
    replace(this.main, loginView(async (secret) => {
      const user = await this.model.login(secret);
      if (user) reconnect();
      if (user) go(target === '#/logowanie' ? '#/zdarzenia' : target);
      return user;
    }, notice));
  }

  logout() {
    this.model.logout();
    reconnect();
    this.notice = 'Wylogowano.';
    go('#/logowanie');
  }

  async filterBar(current, onChange) {
    const [depts, indexes] = await Promise.all([this.model.dictionary(1), this.model.dictionary(2)]);
    return filters(depts, indexes, current, onChange);
  }

  // The list's tab, filters, search and order live in the address, so that a link, a reload and
  // "Lista zdarzeń" from an event bring back the same list.
  events(params) {
    const state = {
      list: LISTS[params.get('lista')] ? params.get('lista') : 'biezace',
      ...filterParams(params),
      q: params.get('szukaj') || '',
      sort: SORT_KEYS.includes(params.get('sort')) ? params.get('sort') : '',
      fresh: Number(params.get('nowe')) || 0,
    };
    const address = () => hashOf('zdarzenia', {
      lista: state.list, dzial: state.dept, indeks: state.index, szukaj: state.q.trim(), sort: state.sort,
    });
    const remember = () => {
      keepHash(address());
      try { window.sessionStorage.setItem(LAST_LIST, address()); } catch { /* only the way back is lost */ }
    };
    const keyOf = () => `${state.list}/${state.dept}/${state.index}`;
    const load = async () => {
      const key = keyOf();
      return { key, rows: await this.model.events(state.list, state) };
    };
    const notice = this.takeNotice();
    let screen;
    let shownKey = '';
    const take = ({ key, rows }) => {
      if (key !== keyOf()) return;  // the user chose another list meanwhile
      screen.update(rows, { marked: key === shownKey });
      shownKey = key;
    };
    return this.show(async () => {
      const turn = this.turn;
      const [first, filterBar] = await Promise.all([load(), this.filterBar(state, (f) => {
        Object.assign(state, f);
        remember();
        this.refresher?.now();
      })]);
      screen = eventsView({
        state, filterBar, notice: noticeBox(notice),
        onChoose: (list) => {
          state.list = list;
          remember();
          this.refresher?.now();
        },
        onSearch: remember,
        onRefresh: () => this.refresher?.now(),
      });
      take(first);
      // Not once the user has gone elsewhere meanwhile: the address is that screen's now.
      if (turn === this.turn) remember();
      return screen.view;
    }).then((shown) => {
      if (!shown) return;
      this.watch(load, take, { kinds: ['events', 'history'] });
      if (state.fresh) screen.reveal(state.fresh);
    });
  }

  lastList() {
    try {
      return window.sessionStorage.getItem(LAST_LIST) || '#/zdarzenia';
    } catch {
      return '#/zdarzenia';
    }
  }

  event(id) {
    const notice = this.takeNotice();
    let view = null;
    let handlers = null;
    let last = '';  // the event as last drawn: the same answer again changes nothing
    const titled = (ev) => { document.title = `Zdarzenie nr ${ev.r0} – Zentavo`; };
    return this.show(async () => {
      const turn = this.turn;
      const ev = await this.model.event(id);
      if (!ev.r0) return notFound('Nie ma takiego zdarzenia.');
      if (turn === this.turn) titled(ev);
      last = JSON.stringify(ev);
      const after = (text) => () => { this.notice = text; this.route(); };
      // Each action works on the event as the page shows it now (a live change may renew it);
      // a change names what the user saw, which its form tells.
      let shown = ev;
      handlers = {
        loggedIn: true,
        notice,
        back: this.lastList(),
        onState: (state, seen) => this.model.setState(shown, state, seen)
          .then(after(`Zapisano nowy stan: ${stateName(shown.r10, state)}.`)),
        onConvert: (mode, state, seen) => this.model.convert(shown, { mode, state, seen })
          .then(after(`Zgłoszenie przekształcono: ${modeName(mode)}, ${stateName(mode, state)}.`)),
        onEdit: async (edited, seen) => {
          if (!Object.keys(edited).length) return after('Tytuł i opis są takie jak zapisane: nie było czego zapisać.')();
          await this.model.editText(shown, edited, seen);
          return after('Zapisano tytuł i opis.')();
        },
        // Both versions are on the screen: the rest of the page catches up with the stored one.
        onConflict: () => this.refresher?.now(),
        onDrop: after('Twoją zmianę porzucono. Strona pokazuje zdarzenie takie, jakie jest zapisane.'),
        onPhoto: (file) => this.model.attachPhoto(shown, file).then((key) => after(`Dołączono zdjęcie (nr ${key}).`)()),
        onAck: (which) => this.model.acknowledge(shown.r0, which).then(after(`Potwierdzono (${which ? 'F' : 'P'}).`)),
        renewed: (now) => { shown = now; },
      };
      view = eventView(ev, { loggedIn: true, notice, back: this.lastList(), ...handlers });
      return view;
    }).then((drawn) => {
      if (!drawn || !view) return;
      // A change made elsewhere shows here; the forms the user is busy with stay as they are.
      this.watch(() => this.model.event(id), (now) => {
        const text = JSON.stringify(now);
        if (!now.r0 || text === last) return;
        last = text;
        handlers.renewed(now);
        titled(now);
        renewEvent(view, now, { loggedIn: true, back: this.lastList(), ...handlers });
      }, { kinds: ['events', 'history', 'photos'] });
    });
  }

  report(machine) {
    return this.show(async () => {
      const machines = await this.model.machines();
      return reportView(machines, {
        machine,
        onReport: async (report) => {
          const id = await this.model.report(report);
          const what = modeName(report.mode).toLowerCase();
          this.notice = id
            ? { text: `Zgłoszono: ${what} nr ${id} „${report.title}”. Na liście poniżej to zdarzenie jest wyróżnione.`, link: [`#/zdarzenie/${id}`, 'Otwórz je'] }
            : `Zgłoszono: ${what} „${report.title}”.`;
          go(hashOf('zdarzenia', { lista: 'biezace', nowe: id }));
        },
      });
    });
  }

  machines(params) {
    const current = filterParams(params);
    const tab = params.get('widok') === 'wszystkie' ? 'wszystkie' : 'liczniki';
    let q = params.get('szukaj') || '';
    const address = (t, f) => hashOf('maszyny', { widok: t, dzial: f.dept, indeks: f.index, szukaj: q.trim() });
    const notice = this.takeNotice();
    const saved = Number(params.get('zapisano')) || 0;
    let screen;
    return this.show(async () => {
      const [machines, meters, filterBar] = await Promise.all([
        this.model.machines(current),
        this.model.meters(current),
        this.filterBar(current, (f) => this.refilter(address(tab, f))),
      ]);
      screen = machinesView({
        tab, machines, meters, filterBar, notice, q,
        onTab: (t) => go(address(t, current)),
        onSearch: (text) => { q = text; keepHash(address(tab, current)); },
        onReading: async (row, reading, last) => {
          await this.model.recordReading(row.r0, { reading, previous: last });
          const step = reading - last;
          this.notice = `Zapisano odczyt ${numberText(reading)} dla ${row.r1} (poprzedni ${numberText(last)}, `
            + `${step >= 0 ? '+' : '−'}${numberText(Math.abs(step))}).`;
          go(`${address(tab, current)}${address(tab, current).includes('?') ? '&' : '?'}zapisano=${row.r0}`);
        },
      });
      return screen.view;
    }).then((shown) => {
      if (!shown) return;
      if (saved) {
        screen.reveal(saved);
        keepHash(address(tab, current));  // marked once, not again on a reload
      }
      if (tab === 'liczniki') this.watch(() => this.model.meters(current), (rows) => screen.update(rows), { kinds: ['readings'] });
    });
  }

  // The reliability figures of the last `okres` days, for the plant, a department, an index or
  // one machine.
  figures(params) {
    const current = { ...filterParams(params), machine: Number(params.get('maszyna')) || 0,
      days: PERIODS.includes(Number(params.get('okres'))) ? Number(params.get('okres')) : PERIODS[0] };
    const address = (f, days) => hashOf('wskazniki', { okres: days, dzial: f.dept, indeks: f.index, maszyna: current.machine });
    return this.show(async () => figuresScreen(current,
      await this.filterBar(current, (f) => this.refilter(address(f, current.days))),
      (days) => this.refilter(address(current, days))));
  }

  inspections() {
    const notice = this.takeNotice();
    let screen;
    return this.show(async () => {
      screen = inspectionsView(await this.model.inspections(), notice);
      return screen.view;
    }).then((shown) => {
      if (shown) this.watch(() => this.model.inspections(), (rows) => screen.update(rows));
    });
  }

  inspection(id) {
    return this.show(async () => {
      const [rows, instructions] = await Promise.all([this.model.inspections(), this.model.instructions(id)]);
      const row = rows.find((r) => r.r0 === id);
      if (!row && !instructions.r0) return notFound('Nie ma takiego przeglądu albo nie jest już do wykonania.');
      const machines = row ? await this.model.machinesOfIndex(row.r4) : [];
      return inspectionView(row, instructions, machines, async (done) => {
        await this.model.completeInspection(id, done);
        this.notice = `Przegląd „${row ? row.r1.replace(/<br\s*\/?>/gi, ' ') : id}” zapisano jako wykonany; zniknął z listy do wykonania.`;
        go('#/przeglady');
      });
    });
  }

  overview(params) {
    const current = filterParams(params);
    const plan = params.get('widok') === 'plan';
    const wall = params.get('ekran') === 'pelny';
    const every = Math.max(5, Number(params.get('co')) || OVERVIEW_REFRESH_S);
    const display = params.get(DISPLAY_PARAM) || '';
    const keep = (wall ? '&ekran=pelny' : '') + (params.get('co') ? `&co=${every}` : '')
      + (params.get('motyw') === 'jasny' ? '&motyw=jasny' : '')
      + (display ? `&${DISPLAY_PARAM}=${encodeURIComponent(display)}` : '');
    const address = (p, f) => `#/tablica?widok=${p ? 'plan' : 'ostatnie'}&dzial=${f.dept}&indeks=${f.index}${keep}`;
    let screen;
    const load = () => this.model.overview({ ...current, plan });
    return this.show(async () => {
      const turn = this.turn;
      const [filterBar, html] = await Promise.all([this.filterBar(current, (f) => this.refilter(address(plan, f))), load()]);
      if (turn !== this.turn) return null;
      screen = overviewView({
        plan, filterBar, every: params.get('co') ? every : 0, wall,
        onPlan: (p) => go(address(p, current)),
        onFullscreen: () => {
          document.documentElement.requestFullscreen?.().catch(() => {});
          if (!wall) go(`${address(plan, current)}&ekran=pelny`);
        },
        // A logged-in user makes the link for the workshop's screen once; the screen then needs
        // no login for its live changes.
        onDisplayLink: this.model.user && !wall ? async () => {
          const token = await this.model.displayToken();
          const page = `${window.location.origin}${window.location.pathname}`;
          return `${page}${address(plan, current)}&ekran=pelny&${DISPLAY_PARAM}=${encodeURIComponent(token)}`;
        } : null,
      });
      this.screen = screen;
      screen.show(html);
      return screen.view;
    }).then((shown) => {
      if (!shown) return;
      screen.layout();
      // A wall screen asked to refresh every ?co=N seconds does so, stream or not.
      this.watch(load, (html) => screen.show(html), {
        onError: () => screen.stale(), every, calm: params.get('co') ? every : OVERVIEW_LIVE_REFRESH_S, kinds: ['events', 'history'],
      });
    });
  }
}
