// The reliability figures (#/wskazniki?okres=90&dzial=2&indeks=5&maszyna=7) of the last `okres`
// days, for the plant, a department, an index or one machine.
import { figuresView, PERIODS } from '../views/figures.js';
import { filtersOf, hashOf } from '../route.js';

export function figures(app, { params }) {
  const days = Number(params.get('okres'));
  const current = { ...filtersOf(params), machine: Number(params.get('maszyna')) || 0,
    days: PERIODS.includes(days) ? days : PERIODS[0] };
  const address = (f, period) => hashOf('wskazniki', { okres: period, dzial: f.dept, indeks: f.index, maszyna: current.machine });
  return app.show(async () => {
    const [data, filterBar] = await Promise.all([app.model.figures(current),
      app.filterBar(current, (f) => app.refilter(address(f, current.days)))]);
    return figuresView(current, data, filterBar, (period) => app.refilter(address(current, period)));
  });
}
