// The event lists (#/zdarzenia?lista=planowane&dzial=2&indeks=5&szukaj=olej&sort=nowe): the list's
// tab, filters, search and order live in the address, so that a link, a reload and "Lista
// zdarzeń" from an event bring back the same list. ?nowe=N marks the event just reported.
import { noticeBox } from '../views/common.js';
import { eventsView, SORT_KEYS } from '../views/events.js';
import { LISTS } from '../model.js';
import { filtersOf, hashOf, keepHash } from '../route.js';

const LAST_LIST = 'zentavo.lastList';

// The address of the list the user saw last in this tab: the event page's way back.
export function lastList() {
  try {
    return window.sessionStorage.getItem(LAST_LIST) || '#/zdarzenia';
  } catch {
    return '#/zdarzenia';
  }
}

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
  const remember = () => {
    keepHash(address());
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
      remember();
      app.refresh();
    })]);
    screen = eventsView({
      state, filterBar, notice: noticeBox(notice),
      onChoose: (list) => {
        state.list = list;
        remember();
        app.refresh();
      },
      onSearch: remember,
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
