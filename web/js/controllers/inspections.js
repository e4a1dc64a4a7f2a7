// The inspections due (#/przeglady), kept current, and one inspection (#/przeglad/12) with the
// form that records it as done.
import { notFound } from '../views/common.js';
import { inspectionsView, inspectionView } from '../views/inspections.js';
import { go } from '../route.js';

export function inspections(app) {
  const notice = app.takeNotice();
  let screen;
  return app.show(async () => {
    screen = inspectionsView(await app.model.inspections(), notice);
    return screen.view;
  }).then((shown) => {
    if (shown) app.watch(() => app.model.inspections(), (rows) => screen.update(rows));
  });
}

export function inspection(app, { id }) {
  const { model } = app;
  return app.show(async () => {
    // Only an inspection that is due is recorded as done: the command would take any event's
    // number (a closed failure's too) and write its closing time over.
    const [rows, instructions] = await Promise.all([model.inspections(), model.instructions(id)]);
    const row = rows.find((r) => r.r0 === id);
    if (!row) return notFound('Nie ma takiego przeglądu albo nie jest już do wykonania.');
    const machines = await model.machinesOfIndex(row.r4);
    return inspectionView(row, instructions, machines, async (done) => {
      await model.completeInspection(id, done);
      app.notice = `Przegląd „${row.r1.replace(/<br\s*\/?>/gi, ' ')}” zapisano jako wykonany; zniknął z listy do wykonania.`;
      go('#/przeglady');
    });
  });
}
