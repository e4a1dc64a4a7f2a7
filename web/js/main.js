// Starts the front end: the model of the plant, the screens, and the controller that routes
// addresses to them. A screen is a row here (the first part of its address, its title, and for
// an address with a number the words when it lacks one) and a controller (controllers/, by the
// part of the plant it shows) that binds a view of views/ to the model (model.js).
//
// What a first visit needs (the login, the event lists, an event, a report) comes with the page;
// the other screens' code is fetched when one of them is first opened (load), so that a phone on
// a weak line does not wait for charts it may never show.
import { Model } from './model.js';
import { Controller } from './controller.js';
import { go } from './route.js';
import { event, events, followCourses, report } from './controllers/events.js';

const later = (load, name) => () => load().then((module) => module[name]);
const inspectionsCode = () => import('./controllers/inspections.js');
const machinesCode = () => import('./controllers/machines.js');

const SCREENS = {
  zdarzenia: { title: 'Zdarzenia', open: events },
  zdarzenie: { title: 'Zdarzenie', open: event, id: 'Nie ma takiego zdarzenia.' },
  zglos: { title: 'Nowe zgłoszenie', open: report },
  maszyny: { title: 'Maszyny', load: later(machinesCode, 'machines') },
  maszyna: { title: 'Maszyna', load: later(machinesCode, 'machine'), id: 'Nie ma takiej maszyny.' },
  przeglady: { title: 'Przeglądy', load: later(inspectionsCode, 'inspections') },
  przeglad: { title: 'Przegląd', load: later(inspectionsCode, 'inspection'), id: 'Nie ma takiego przeglądu.' },
  tablica: { title: 'Tablica', load: later(() => import('./controllers/overview.js'), 'overview'), public: true },
  wskazniki: { title: 'Wskaźniki', load: later(() => import('./controllers/figures.js'), 'figures') },
  // The login itself is every screen's while nobody is logged in (controllers/login.js).
  logowanie: { title: 'Logowanie', open: () => go('#/zdarzenia') },
};

const model = new Model();
followCourses(model);
const byId = (id) => document.getElementById(id);
new Controller(model, SCREENS, byId('top'), byId('main'), byId('connection')).start();

// The worker that keeps the front end's own files, so that it opens without the server (sw.js).
// Browsers run one only for a page over HTTPS or from this machine; elsewhere the front end
// simply needs the server, as before.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }, { once: true });
}
