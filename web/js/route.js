// The address of a screen: "#/zdarzenia?lista=planowane&dzial=2&szukaj=olej". Each part of the
// path is decoded on its own and a malformed one ("#/tablica%") makes the address unknown
// instead of an error, so that no address leaves the page without a screen.

export function parseHash(hash = window.location.hash) {
  const text = hash.replace(/^#\/?/, '');
  const at = text.indexOf('?');
  const path = at < 0 ? text : text.slice(0, at);
  const params = new URLSearchParams(at < 0 ? '' : text.slice(at + 1));
  try {
    return { parts: path.split('/').filter(Boolean).map(decodeURIComponent), params, bad: false };
  } catch {
    return { parts: [], params, bad: true };
  }
}

// The address of `screen` with the values of `values` that are set (not '', 0 nor null).
export function hashOf(screen, values = {}) {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(values)) {
    if (value !== '' && value !== 0 && value !== null && value !== undefined && value !== false) query.set(key, String(value));
  }
  const text = query.toString();
  return `#/${screen}${text ? '?' + text : ''}`;
}

// The wall screen's address may carry a display token: live changes without a login.
export const DISPLAY_PARAM = 'wyswietlacz';

// The department and index filters an address names ("dzial", "indeks"); 0: all.
export function filtersOf(params) {
  return { dept: Number(params.get('dzial')) || 0, index: Number(params.get('indeks')) || 0 };
}

// Opens the screen of `hash`; the address already there opens its screen anew.
export function go(hash) {
  if (window.location.hash === hash) window.dispatchEvent(new HashChangeEvent('hashchange'));
  else window.location.hash = hash;
}

// The address the shown screen stands at: the one it was routed for, then what it wrote itself.
let standing = '';

// A screen is being routed for the address there now.
export function routing() {
  standing = window.location.hash;
}

// Writes the address of another view of the same screen (another tab, other filters) as a new
// step of the history, without a new screen: Back returns to the view before.
export function pushHash(hash) {
  if (window.location.hash !== standing) return;
  if (hash !== standing) window.history.pushState(null, '', hash);
  standing = window.location.hash;
}

// Writes the address without a new screen: the screen already shows it (a search, an order).
// Only while the address is still the screen's own: once the user has gone elsewhere, even to
// the same screen with other filters, and that hash change is yet to be handled, writing over it
// would take them back.
export function keepHash(hash) {
  if (window.location.hash !== standing) return;
  if (hash !== standing) window.history.replaceState(window.history.state, '', hash);
  standing = window.location.hash;  // as the browser wrote it
}
