// A new failure, job, note or request (#/zglos?maszyna=7): once it is made, the current events,
// with the new one marked and a link to it.
import { reportView } from '../views/report.js';
import { hashOf, go } from '../route.js';
import { modeName } from '../words.js';

export function report(app, { params }) {
  const { model } = app;
  return app.show(async () => reportView(await model.machines(), {
    machine: Number(params.get('maszyna')) || 0,
    onReport: async (made) => {
      const id = await model.report(made);
      const what = modeName(made.mode).toLowerCase();
      app.notice = id
        ? { text: `Zgłoszono: ${what} nr ${id} „${made.title}”. Na liście poniżej to zdarzenie jest wyróżnione.`, link: [`#/zdarzenie/${id}`, 'Otwórz je'] }
        : `Zgłoszono: ${what} „${made.title}”.`;
      go(hashOf('zdarzenia', { lista: 'biezace', nowe: id }));
    },
  }));
}
