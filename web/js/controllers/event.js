// One event (#/zdarzenie/25): its page, the actions on it, each of which shows the event again
// as stored after it, and the changes made elsewhere, which renew the page in place. Its course
// (bindCourses) is kept current by itself.
import { notFound } from '../views/common.js';
import { bindCourses } from '../views/course.js';
import { eventView, renewEvent } from '../views/event.js';
import { whileShown } from '../live.js';
import { eventPhotos } from '../model.js';
import { modeName, stateName } from '../words.js';
import { lastList } from './events.js';

export function event(app, { id }) {
  const { model } = app;
  const notice = app.takeNotice();
  let view = null;
  let handlers = null;
  let last = '';  // the event as last drawn: the same answer again changes nothing
  // Each action works on the event as the page shows it now (a live change may renew it); a
  // change names what the user saw, which its form tells.
  let shown = null;
  const titled = (ev) => { document.title = `Zdarzenie nr ${ev.r0} – Zentavo`; };
  return app.show(async () => {
    const turn = app.turn;
    const ev = await model.event(id);
    if (!ev.r0) return notFound('Nie ma takiego zdarzenia.');
    if (turn === app.turn) titled(ev);
    last = JSON.stringify(ev);
    const after = (text) => () => { app.notice = text; app.route(); };
    shown = ev;
    handlers = {
      loggedIn: true,
      back: lastList(),
      onState: (state, seen) => model.setState(shown, state, seen)
        .then(after(`Zapisano nowy stan: ${stateName(shown.r10, state)}.`)),
      onConvert: (mode, state, seen) => model.convert(shown, { mode, state, seen })
        .then(after(`Zgłoszenie przekształcono: ${modeName(mode)}, ${stateName(mode, state)}.`)),
      onEdit: async (edited, seen) => {
        if (!Object.keys(edited).length) return after('Tytuł i opis są takie jak zapisane: nie było czego zapisać.')();
        await model.editText(shown, edited, seen);
        return after('Zapisano tytuł i opis.')();
      },
      // Both versions are on the screen: the rest of the page catches up with the stored one.
      onConflict: () => app.refresh(),
      onDrop: after('Twoją zmianę porzucono. Strona pokazuje zdarzenie takie, jakie jest zapisane.'),
      onPhoto: (file) => model.attachPhoto(shown, file).then((key) => after(`Dołączono zdjęcie (nr ${key}).`)()),
      onAck: (which) => model.acknowledge(shown.r0, which).then(after(`Potwierdzono (${which ? 'F' : 'P'}).`)),
    };
    view = eventView(ev, { ...handlers, notice, photos: eventPhotos(ev) });
    return view;
  }).then((drawn) => {
    if (!drawn || !view) return;
    // A change made elsewhere shows here; the forms the user is busy with stay as they are.
    app.watch(() => model.event(id), (now) => {
      const text = JSON.stringify(now);
      if (!now.r0 || text === last) return;
      last = text;
      shown = now;
      titled(now);
      renewEvent(view, now, { ...handlers, photos: eventPhotos(now) });
    }, { kinds: ['events', 'history', 'photos'] });
  });
}

// Every event's course (views/course.js) is filled from the server, page by page as the user asks
// for more, and again at every change while it is shown.
export function followCourses(model) {
  bindCourses((id, view) => {
    let pages = 1;
    const load = () => model.course(id, pages).then(view.show, view.failed);
    view.onMore(() => {
      pages += 1;
      load();
    });
    whileShown(view.section, () => load());
    load();
  });
}
