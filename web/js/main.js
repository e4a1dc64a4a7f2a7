// Starts the front end: the model of the plant, the controller, and the parts of the page.
import { Model } from './model.js';
import { Controller } from './controller.js';

const byId = (id) => document.getElementById(id);
const controller = new Controller(new Model(), byId('top'), byId('main'), byId('connection'));
controller.start();

// The worker that keeps the front end's own files, so that it opens without the server (sw.js).
// Browsers run one only for a page over HTTPS or from this machine; elsewhere the front end
// simply needs the server, as before.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }, { once: true });
}
