// The login (#/logowanie, and every screen but the board while nobody is logged in), the logout,
// and a session the server no longer takes: each changes who the stream of changes is for.
import { replace } from '../dom.js';
import { loginView } from '../views/login.js';
import { reconnect } from '../live.js';
import { go } from '../route.js';
import { forgetDrafts } from './events.js';

// After the login the user is where they were going: `target`.
export function login(app, target) {
  ++app.turn;
  document.title = 'Logowanie – Zentavo';
  const notice = app.takeNotice();
  replace(app.main, loginView(async (secret) => {
    const user = await app.model.login(secret);
    if (user) reconnect();
    if (user) go(target === '#/logowanie' ? '#/zdarzenia' : target);
    return user;
  }, notice));
}

export function logout(app) {
  forgetDrafts();
  app.model.logout();
  reconnect();
  app.notice = 'Wylogowano.';
  go('#/logowanie');
}

// The server no longer takes the session: back to the login, which returns to this screen.
export function expired(app) {
  if (!app.model.user) return;  // another request of the same screen came first
  app.model.forget();
  reconnect();
  app.notice = 'Sesja wygasła. Zaloguj się ponownie.';
  app.route();
}
