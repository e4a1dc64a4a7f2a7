// The frame of every screen. It routes the address (#/zdarzenia, #/zdarzenie/25, ...) to its
// screen's controller (controllers/, by the table main.js gives) and gives the controllers what
// every screen needs: a turn, so that an answer for a screen the user has left is not shown; the
// loading and error states; the focus on the new screen's heading; a notice after an action; and
// the refresh of what the screen shows, at once when the server tells of a change (live.js) and
// by itself now and then (refresh.js) should a change not come through. Above the screen, a
// notice says when the server does not answer, and how old the data shown is.
import { replace } from './dom.js';
import { errorBox, filters, loading, notFound } from './views/common.js';
import { connectionNotice, headerView } from './views/header.js';
import { expired, login, logout } from './controllers/login.js';
import { concerns, onChange, reconnect, streaming, useTickets, whenStreamChanges } from './live.js';
import { rightsKnown, sessionFromOtherTab, whenSessionExpires } from './session.js';
import { connectionState, openedWithoutServer, whenConnectionChanges } from './connection.js';
import { DISPLAY_PARAM, go, parseHash, routing } from './route.js';
import { startRefresh } from './refresh.js';

// The lists refresh themselves every LIST_REFRESH_S seconds; while the stream of changes is open,
// changes come by it, and the fallback asks more rarely.
const LIST_REFRESH_S = 30;
const LIVE_REFRESH_S = 120;
// Changes come in bursts (a move writes the event and its history): one fetch after the last.
const LIVE_SETTLE_MS = 300;
// While the server does not answer, a screen without a refresh of its own asks every few seconds.
const PROBE_MS = 5000;

export class Controller {
  // `screens`: name (the address's first part) => {title, open(app, {id, params}) or load() that
  // answers that function once its code has come, open to all (public), the words for an address
  // without a number (id)}.
  constructor(model, screens, header, main, connection) {
    Object.assign(this, { model, screens, header, main, connection });
    this.turn = 0;
    this.refresher = null;
    this.probe = 0;
    this.ticker = 0;
    this.offlineError = false;  // the screen is an error because the server did not answer
    this.notice = '';
    this.keepFocus = '';
    this.shownAt = 0;  // when the server sent the data on the screen; 0 for none
    this.liveKinds = null;  // what changes the screen's refresher follows; null: none
    this.settle = 0;
    this.leaving = [];  // what the screen stops when the user leaves it
    this.scrollTo = null;  // where the screen being opened is to be scrolled once it is shown
    this.scrollSaving = 0;
  }

  start() {
    // Each step of the history keeps where its screen was scrolled (history.state, which a
    // reload keeps too): Back and a reload return there once the screen is drawn again, which
    // the browser's own restoring cannot wait for.
    window.history.scrollRestoration = 'manual';
    window.addEventListener('scroll', () => this.keepScroll(), { passive: true });
    window.addEventListener('hashchange', () => this.route());
    whenSessionExpires(() => expired(this));
    // A stream's ticket comes with the session, or on a wall screen with its display token.
    useTickets(() => this.model.streamTicket(parseHash().params.get(DISPLAY_PARAM) || ''));
    whenConnectionChanges(() => this.connectionChanged());
    // One stream for the page's life, not one per screen: each screen's refresher follows it.
    onChange((change) => this.liveChange(change));
    // The stream lost: ask at once whether the server is there, so that the notice comes now.
    whenStreamChanges((open) => { if (!open) this.refresh(); });
    openedWithoutServer();
    this.route();
    // A tab opened without a session takes one from another tab of this browser, if one has
    // it, and opens the screen it was asked for.
    sessionFromOtherTab().then((user) => {
      if (!user) return;
      reconnect();
      this.route();
    });
  }

  focusHeading() {
    const h1 = this.main.querySelector('h1');
    if (h1) {
      if (!h1.hasAttribute('tabindex')) h1.setAttribute('tabindex', '-1');
      h1.focus({ preventScroll: true });
    }
  }

  // The position is written once the scrolling stops, and not while a screen is being opened
  // (its loading state scrolls the page to the top).
  keepScroll() {
    clearTimeout(this.scrollSaving);
    if (this.scrollTo !== null) return;
    this.scrollSaving = setTimeout(() => {
      const scroll = Math.round(window.scrollY);
      if (window.history.state?.scroll === scroll) return;
      window.history.replaceState({ ...window.history.state, scroll }, '');
    }, 150);
  }

  // The screen just drawn goes to where its step of the history was left.
  restoreScroll() {
    const to = this.scrollTo;
    this.scrollTo = null;
    if (to !== null) window.scrollTo(0, to);
  }

  connectionChanged() {
    const { lostSince } = connectionState();
    clearInterval(this.probe);
    clearInterval(this.ticker);
    if (lostSince) {
      // The age of the data grows while the notice stands; a screen without a refresh of its
      // own asks the server until it answers again.
      this.ticker = setInterval(() => this.showConnection(), 30000);
      if (!this.refresher) this.probe = setInterval(() => this.model.probe(), PROBE_MS);
    } else if (this.offlineError) {
      this.route();  // the screen failed for want of the server: it is back
      return;
    }
    this.showConnection();
  }

  showConnection() {
    connectionNotice(this.connection, { ...connectionState(), shownAt: this.shownAt });
  }

  // Shows what `render` answers (an element; null for nothing) once it has come, unless the user
  // has moved on meanwhile; answers whether it was shown. The new screen's heading takes the
  // focus, so that a keyboard or a screen reader starts there.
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
        if (kept) kept.focus({ preventScroll: true });
        else this.focusHeading();
        this.restoreScroll();
      }
    } catch (error) {
      if (turn === this.turn) {
        this.scrollTo = null;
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
    this.settle = setTimeout(() => this.refresh(), LIVE_SETTLE_MS);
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

  // Fetches the screen's data now (a filter changed, the user asked).
  refresh() {
    this.refresher?.now();
  }

  // `stop` runs when the user leaves the screen.
  onLeave(stop) {
    this.leaving.push(stop);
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

  // The department and index choosers; onChange gets {dept, index}.
  async filterBar(current, onChange) {
    const [depts, indexes] = await Promise.all([this.model.dictionary(1), this.model.dictionary(2)]);
    return filters(depts, indexes, current, onChange);
  }

  leave() {
    this.refresher?.stop();
    this.refresher = null;
    this.liveKinds = null;
    clearTimeout(this.settle);
    for (const stop of this.leaving.splice(0)) stop();
    this.shownAt = 0;
    this.offlineError = false;
  }

  route() {
    routing();
    clearTimeout(this.scrollSaving);
    this.scrollTo = window.history.state?.scroll ?? 0;
    this.leave();
    this.connectionChanged();
    const { parts, params, bad } = parseHash();
    const user = this.model.user;
    // What the user may do is asked once per session (after a login, or a reload with a session
    // kept): the screen is drawn once it is known, so that it offers only that.
    if (user && !rightsKnown(user.token)) {
      const turn = ++this.turn;
      replace(this.main, loading());
      this.model.loadRights(user.token).then(() => { if (turn === this.turn) this.route(); });
      return undefined;
    }
    const name = bad ? '' : parts[0] || 'zdarzenia';
    const screen = Object.hasOwn(this.screens, name) ? this.screens[name] : null;
    const wall = name === 'tablica' && params.get('ekran') === 'pelny';
    document.body.classList.toggle('wall', wall);
    // A wall screen is dark unless asked to be light; the board follows the browser's choice.
    document.body.classList.toggle('dark', wall && params.get('motyw') !== 'jasny');
    document.body.classList.toggle('light', params.get('motyw') === 'jasny');
    document.body.classList.toggle('board', name === 'tablica');
    replace(this.header, headerView(user, name, () => logout(this), () => this.focusHeading()));
    document.title = `${screen?.title || 'Nie znaleziono'} – Zentavo`;
    try {
      if (bad) return this.missing('Ten adres jest błędny.');
      if (!user && !screen?.public) return login(this, parts.length ? window.location.hash : '#/zdarzenia');
      if (!screen) return this.missing();
      const id = /^\d+$/.test(parts[1] || '') ? Number(parts[1]) : 0;
      if (screen.id && !id) return this.missing(screen.id);
      return this.open(screen, { id, params });
    } catch (error) {
      return this.show(() => { throw error; });
    }
  }

  // A screen whose code is fetched on first use opens once it has come, unless the user has moved
  // on; without the server it is an error like any other, which the server's return clears.
  open(screen, args) {
    if (!screen.load) return screen.open(this, args);
    const turn = ++this.turn;
    replace(this.main, loading());
    return screen.load().then((open) => {
      if (turn === this.turn) return open(this, args);
      return undefined;
    }, () => {
      if (turn !== this.turn) return undefined;
      return this.show(() => { throw new Error('Nie udało się wczytać tego ekranu. Sprawdź połączenie z serwerem.'); });
    });
  }

  missing(text) {
    ++this.turn;
    this.scrollTo = null;
    document.title = 'Nie znaleziono – Zentavo';
    replace(this.main, notFound(text));
    this.focusHeading();
  }
}
