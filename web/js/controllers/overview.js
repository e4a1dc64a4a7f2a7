// The board (#/tablica?widok=plan&dzial=2&indeks=5), open without a login: recent or planned
// work, refreshed every minute, or every ?co=N seconds (at least 5). ?ekran=pelny makes it a
// wall screen (dark unless ?motyw=jasny), and a display token (?wyswietlacz=...) gets that
// screen live changes without a login.
import { overviewView } from '../views/overview.js';
import { streaming, whenStreamChanges } from '../live.js';
import { DISPLAY_PARAM, filtersOf, go } from '../route.js';

const OVERVIEW_REFRESH_S = 60;
// While the stream of changes is open, changes come by it: the fallback asks more rarely.
const OVERVIEW_LIVE_REFRESH_S = 300;

export function overview(app, { params }) {
  const { model } = app;
  const current = filtersOf(params);
  const plan = params.get('widok') === 'plan';
  const wall = params.get('ekran') === 'pelny';
  const every = Math.max(5, Number(params.get('co')) || OVERVIEW_REFRESH_S);
  const display = params.get(DISPLAY_PARAM) || '';
  const keep = (wall ? '&ekran=pelny' : '') + (params.get('co') ? `&co=${every}` : '')
    + (params.get('motyw') === 'jasny' ? '&motyw=jasny' : '')
    + (display ? `&${DISPLAY_PARAM}=${encodeURIComponent(display)}` : '');
  const address = (p, f) => `#/tablica?widok=${p ? 'plan' : 'ostatnie'}&dzial=${f.dept}&indeks=${f.index}${keep}`;
  let screen;
  const load = () => model.overview({ ...current, plan });
  return app.show(async () => {
    const turn = app.turn;
    const [filterBar, html] = await Promise.all([app.filterBar(current, (f) => app.refilter(address(plan, f))), load()]);
    if (turn !== app.turn) return null;
    screen = overviewView({
      plan, filterBar, every: params.get('co') ? every : 0, wall,
      onPlan: (p) => go(address(p, current)),
      onFullscreen: () => {
        document.documentElement.requestFullscreen?.().catch(() => {});
        if (!wall) go(`${address(plan, current)}&ekran=pelny`);
      },
      // A logged-in user makes the link for the workshop's screen once; the screen then needs
      // no login for its live changes.
      onDisplayLink: model.user && !wall ? async () => {
        const token = await model.displayToken();
        const page = `${window.location.origin}${window.location.pathname}`;
        return `${page}${address(plan, current)}&ekran=pelny&${DISPLAY_PARAM}=${encodeURIComponent(token)}`;
      } : null,
    });
    // The stamp says how the entries are kept current, which depends on the stream.
    const restamp = whenStreamChanges(() => screen.restamp(streaming()));
    app.onLeave(() => {
      screen.stop();
      restamp();
    });
    screen.show(html, streaming());
    return screen.view;
  }).then((shown) => {
    if (!shown) return;
    screen.layout();
    // A wall screen asked to refresh every ?co=N seconds does so, stream or not.
    app.watch(load, (html) => screen.show(html, streaming()), {
      onError: () => screen.stale(), every, calm: params.get('co') ? every : OVERVIEW_LIVE_REFRESH_S, kinds: ['events', 'history'],
    });
  });
}
