// Routes the address (#/zdarzenia, #/zdarzenie/25, ...) to a screen: fetches what it shows
// from the model, renders the view, and turns the view's actions into model calls. After a
// change the screen is fetched again, so it shows the database as it now is. Above the screen, a
// notice says when the server does not answer, and how old the data shown is.
import { el, icon, replace } from './dom.js';
import { errorBox, filters, loading } from './views/common.js';
import { headerView } from './views/header.js';
import { loginView } from './views/login.js';
import { eventsView } from './views/events.js';
import { eventView } from './views/event.js';
import { reportView } from './views/report.js';
import { machinesView } from './views/machines.js';
import { inspectionsView, inspectionView } from './views/inspections.js';
import { overviewView } from './views/overview.js';
import { machineScreen } from './views/machine.js';
import { loadRights } from './rights.js';
import { LISTS } from './model.js';
import { whenSessionExpires } from './api.js';
import { connectionState, openedWithoutServer, timeText, whenConnectionChanges } from './connection.js';

// The overview refreshes itself every minute, or every ?co=N seconds (at least 5) on a wall screen.
const OVERVIEW_REFRESH_S = 60;

function parseHash() {
  const hash = decodeURIComponent(window.location.hash.replace(/^#\/?/, ''));
  const [path, query = ''] = hash.split('?');
  return { parts: path.split('/').filter(Boolean), params: new URLSearchParams(query) };
}

function filterParams(params) {
  return { dept: Number(params.get('dzial')) || 0, index: Number(params.get('indeks')) || 0 };
}

function go(hash) {
  if (window.location.hash === hash) window.dispatchEvent(new HashChangeEvent('hashchange'));
  else window.location.hash = hash;
}

export class Controller {
  constructor(model, header, main, connection) {
    this.model = model;
    this.header = header;
    this.main = main;
    this.connection = connection;
    this.turn = 0;
    this.timer = 0;
    this.notice = '';
    this.shownAt = 0;  // when the server sent the data on the screen; 0 for none
  }

  start() {
    window.addEventListener('hashchange', () => this.route());
    // The server no longer takes the session: back to the login, which returns to this screen.
    whenSessionExpires(() => {
      if (!this.model.user) return;  // another request of the same screen came first
      this.model.logout();
      this.notice = 'Sesja wygasła. Zaloguj się ponownie.';
      this.route();
    });
    whenConnectionChanges(() => this.showConnection());
    openedWithoutServer();
    this.route();
  }

  showConnection() {
    const { lostSince, lastAnswer } = connectionState();
    if (!lostSince) {
      this.connection.hidden = true;
      this.connection.replaceChildren();
      return;
    }
    let data = 'Nie ma jeszcze żadnych danych z serwera.';
    if (this.shownAt) data = `Dane na ekranie pochodzą z ${timeText(this.shownAt)}.`;
    else if (lastAnswer) data = `Ostatnie dane z serwera: ${timeText(lastAnswer)}.`;
    replace(this.connection, icon('cloud-off-outline'), ` Brak połączenia z serwerem od ${timeText(lostSince)}. ${data}`);
    this.connection.hidden = false;
  }

  // A screen whose data arrives after the user has moved on is not shown.
  async show(render) {
    const turn = ++this.turn;
    replace(this.main, loading());
    try {
      const node = await render();
      if (turn === this.turn && node) {
        replace(this.main, node);
        this.shownAt = Date.now();
      }
    } catch (error) {
      if (turn === this.turn) replace(this.main, errorBox(error, () => this.route()));
    }
    if (turn === this.turn) this.showConnection();
  }

  takeNotice() {
    const notice = this.notice;
    this.notice = '';
    return notice;
  }

  route() {
    clearInterval(this.timer);
    this.shownAt = 0;
    this.showConnection();
    const { parts, params } = parseHash();
    const user = this.model.user;
    const screen = parts[0] || 'zdarzenia';
    document.body.classList.toggle('wall', screen === 'tablica' && params.get('ekran') === 'pelny');
    replace(this.header, headerView(user, screen, () => this.logout()));
    if (screen === 'tablica') return this.overview(params);
    if (!user) return this.login(parts.length ? window.location.hash : '#/zdarzenia');
    switch (screen) {
      case 'zdarzenia': return this.events(params);
      case 'zdarzenie': return this.event(Number(parts[1]) || 0);
      case 'zglos': return this.report(Number(params.get('maszyna')) || 0);
      case 'maszyny': return this.machines(params);
      case 'maszyna': return this.show(async () => {
        await loadRights(user.token);
        return machineScreen(Number(parts[1]) || 0, Math.max(0, Number(params.get('strona')) || 0));
      });
      case 'przeglady': return this.inspections();
      case 'przeglad': return this.inspection(Number(parts[1]) || 0);
      default: return go('#/zdarzenia');
    }
  }

  login(target) {
    ++this.turn;
    const notice = this.takeNotice();
    replace(this.main, loginView(async (secret) => {
      const user = await this.model.login(secret);
      if (user) go(target === '#/logowanie' ? '#/zdarzenia' : target);
      return user;
    }, notice));
  }

  logout() {
    this.model.logout();
    this.notice = 'Wylogowano.';
    go('#/logowanie');
  }

  async filterBar(current, onChange) {
    const [depts, indexes] = await Promise.all([this.model.dictionary(1), this.model.dictionary(2)]);
    return filters(depts, indexes, current, onChange);
  }

  events(params) {
    const list = LISTS[params.get('lista')] ? params.get('lista') : 'biezace';
    const current = filterParams(params);
    const address = (l, f) => `#/zdarzenia?lista=${l}&dzial=${f.dept}&indeks=${f.index}`;
    return this.show(async () => {
      const [rows, filterBar] = await Promise.all([
        this.model.events(list, current),
        this.filterBar(current, (f) => go(address(list, f))),
      ]);
      return eventsView({ list, rows, filterBar, onChoose: (l) => go(address(l, current)), onRefresh: () => this.route() });
    });
  }

  event(id) {
    const notice = this.takeNotice();
    return this.show(async () => {
      const ev = await this.model.event(id);
      if (!ev.r0) return el('p', { class: 'msg error', role: 'alert' }, 'Nie ma takiego zdarzenia.');
      const after = (text) => () => { this.notice = text; this.route(); };
      return eventView(ev, {
        loggedIn: true,
        notice,
        onState: (state) => this.model.change(ev, { state }).then(after('Zapisano nowy stan.')),
        onConvert: (mode, state) => this.model.convert(ev, { mode, state }).then(after('Zgłoszenie przekształcono.')),
        onEdit: (title, description) => this.model.change(ev, { title, description }).then(after('Zapisano tytuł i opis.')),
        onPhoto: (file) => this.model.attachPhoto(ev, file).then((key) => after(`Dołączono zdjęcie (nr ${key}).`)()),
        onAck: (which) => this.model.acknowledge(ev.r0, which).then(after(`Potwierdzono (${which ? 'F' : 'P'}).`)),
      });
    });
  }

  report(machine) {
    return this.show(async () => {
      const machines = await this.model.machines();
      return reportView(machines, {
        machine,
        onReport: async (report) => {
          await this.model.report(report);
          go('#/zdarzenia?lista=biezace');
        },
      });
    });
  }

  machines(params) {
    const current = filterParams(params);
    const tab = params.get('widok') === 'wszystkie' ? 'wszystkie' : 'liczniki';
    const address = (t, f) => `#/maszyny?widok=${t}&dzial=${f.dept}&indeks=${f.index}`;
    const notice = this.takeNotice();
    return this.show(async () => {
      const [machines, meters, filterBar] = await Promise.all([
        this.model.machines(current),
        this.model.meters(current),
        this.filterBar(current, (f) => go(address(tab, f))),
      ]);
      return machinesView({
        tab, machines, meters, filterBar, notice,
        onTab: (t) => go(address(t, current)),
        onReading: async (row, reading) => {
          await this.model.recordReading(row.r0, { reading, previous: row.r4 });
          this.notice = `Zapisano odczyt ${reading} dla ${row.r1}.`;
          this.route();
        },
      });
    });
  }

  inspections() {
    const notice = this.takeNotice();
    return this.show(async () => inspectionsView(await this.model.inspections(), notice));
  }

  inspection(id) {
    return this.show(async () => {
      const [rows, instructions] = await Promise.all([this.model.inspections(), this.model.instructions(id)]);
      const row = rows.find((r) => r.r0 === id);
      const machines = row ? await this.model.machinesOfIndex(row.r4) : [];
      return inspectionView(row, instructions, machines, async (done) => {
        await this.model.completeInspection(id, done);
        this.notice = 'Przegląd zapisano jako wykonany.';
        go('#/przeglady');
      });
    });
  }

  overview(params) {
    const current = filterParams(params);
    const plan = params.get('widok') === 'plan';
    const every = Math.max(5, Number(params.get('co')) || OVERVIEW_REFRESH_S);
    const keep = (params.get('ekran') === 'pelny' ? '&ekran=pelny' : '') + (params.get('co') ? `&co=${every}` : '');
    const address = (p, f) => `#/tablica?widok=${p ? 'plan' : 'ostatnie'}&dzial=${f.dept}&indeks=${f.index}${keep}`;
    return this.show(async () => {
      const filterBar = await this.filterBar(current, (f) => go(address(plan, f)));
      const screen = overviewView({
        plan, filterBar, every,
        onPlan: (p) => go(address(p, current)),
        onFullscreen: () => {
          document.documentElement.requestFullscreen?.().catch(() => {});
          if (!keep.includes('ekran=pelny')) go(`${address(plan, current)}&ekran=pelny`);
        },
      });
      const turn = this.turn;
      const refresh = async () => {
        try {
          screen.show(await this.model.overview({ ...current, plan }));
          if (turn === this.turn) this.shownAt = Date.now();
        } catch (error) {
          if (turn === this.turn) screen.fail(errorBox(error));
        }
      };
      await refresh();
      if (turn === this.turn) this.timer = setInterval(refresh, every * 1000);
      return screen.view;
    });
  }
}
