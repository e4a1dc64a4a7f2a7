// The session of this tab, the one place that holds it: the logged-in user with the token that
// goes with every request and its expiry, kept in sessionStorage (this tab only, gone with it);
// what the server lets the user do, asked once per token; and the news that the server no longer
// takes the token. Until the rights have come, or when they cannot be had, every action is
// offered (the server still refuses what the user lacks).

const USER_KEY = 'zentavo.user';

let rights = { token: null, actions: null };
let onExpired = () => {};

// The user whose session has not ended ({id, name, prof, rights, token, expires}); null when
// nobody is logged in.
export function currentUser() {
  try {
    const user = JSON.parse(window.sessionStorage.getItem(USER_KEY) || 'null');
    const live = user && user.id > 0 && user.token && user.expires * 1000 > Date.now();
    return live ? user : null;
  } catch {
    return null;
  }
}

// The token of the current session; '' for none.
export function sessionToken() {
  return currentUser()?.token || '';
}

export function keepUser(user) {
  window.sessionStorage.setItem(USER_KEY, JSON.stringify(user));
}

// Forgets the session in this tab only.
export function forgetUser() {
  window.sessionStorage.removeItem(USER_KEY);
}

// Whether the server was asked what the session of `token` may do.
export function rightsKnown(token) {
  return rights.token === token;
}

// The server's answer for `token`: {report: true, ...}, or null when it could not be had.
export function keepRights(token, actions) {
  rights = { token, actions };
}

// True unless the server said that the user may not do `action` (report, change, reading,
// inspection, acknowledge, photo).
export function may(action) {
  return !rights.actions || rights.actions[action] !== false;
}

// A new tab of the same browser asks the front end's other open tabs for their session, over a
// BroadcastChannel: it reaches only pages of this origin, and keeps nothing anywhere (never
// localStorage, which would keep the token on disk for any later page of the origin to read).
// A tab that has a session answers; the first answer is taken. Answers `wait` ms at most: the
// user, or null.
const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('zentavo.session') : null;
let waiting = null;
channel?.addEventListener('message', ({ data }) => {
  if (data?.ask === 'session') {
    const user = currentUser();
    if (user) channel.postMessage({ session: user });
  } else if (data?.session && waiting) {
    waiting(data.session);
  } else if (data?.ended && data.ended === currentUser()?.token) {
    // Logged out in another tab: the token is worth nothing here either.
    onExpired();
  }
});

// Tells the other tabs that the session of `token` has ended.
export function sessionEnded(token) {
  channel?.postMessage({ ended: token });
}

export function sessionFromOtherTab(wait = 400) {
  if (!channel || currentUser()) return Promise.resolve(null);
  return new Promise((done) => {
    const timer = setTimeout(() => { waiting = null; done(null); }, wait);
    waiting = (user) => {
      clearTimeout(timer);
      waiting = null;
      keepUser(user);
      done(currentUser());
    };
    channel.postMessage({ ask: 'session' });
  });
}

// `handler` hears that the server refused the session's token (401): it has expired or ended.
export function whenSessionExpires(handler) {
  onExpired = handler;
}

export function sessionExpired() {
  onExpired();
}
