// A machine's page (#/maszyna/7?strona=2). It follows the live changes: what another user, the
// mobile application or the desktop product changed appears by itself.
import { machineView } from '../views/machine.js';
import { whileShown } from '../live.js';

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
