// The machines (#/maszyny?widok=wszystkie&dzial=2&indeks=5&szukaj=frz): the meters with a form
// for a new reading each, kept current, or all machines; ?zapisano=N marks the meter just read.
// And a machine's page (#/maszyna/7?strona=2).
import { machineView } from '../views/machine.js';
import { machinesView } from '../views/machines.js';
import { whileShown } from '../live.js';
import { filtersOf, go, hashOf, keepHash } from '../route.js';
import { numberText } from '../words.js';

export function machines(app, { params }) {
  const { model } = app;
  const current = filtersOf(params);
  const tab = params.get('widok') === 'wszystkie' ? 'wszystkie' : 'liczniki';
  let q = params.get('szukaj') || '';
  const address = (t, f) => hashOf('maszyny', { widok: t, dzial: f.dept, indeks: f.index, szukaj: q.trim() });
  const notice = app.takeNotice();
  const saved = Number(params.get('zapisano')) || 0;
  let screen;
  return app.show(async () => {
    const [all, meters, filterBar] = await Promise.all([
      model.machines(current),
      model.meters(current),
      app.filterBar(current, (f) => app.refilter(address(tab, f))),
    ]);
    screen = machinesView({
      tab, machines: all, meters, filterBar, notice, q,
      onTab: (t) => go(address(t, current)),
      onSearch: (text) => { q = text; keepHash(address(tab, current)); },
      onReading: async (row, reading, last) => {
        await model.recordReading(row.r0, { reading, previous: last });
        const step = reading - last;
        app.notice = `Zapisano odczyt ${numberText(reading)} dla ${row.r1} (poprzedni ${numberText(last)}, `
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
    if (tab === 'liczniki') app.watch(() => model.meters(current), (rows) => screen.update(rows), { kinds: ['readings'] });
  });
}

// The page follows the live changes: what another user, the mobile application or the desktop
// product changed appears by itself.
export function machine(app, { id, params }) {
  const page = Math.max(0, Number(params.get('strona')) || 0);
  return app.show(async () => {
    const view = machineView(id);
    // Listening first: a change made while the page loads is not lost.
    whileShown(view.section, async () => {
      try {
        view.show(await app.model.machinePage(id, page));
      } catch {
        // The next change, or the user, tries again; the screen keeps what it showed.
      }
    });
    view.show(await app.model.machinePage(id, page));
    return view.section;
  });
}
