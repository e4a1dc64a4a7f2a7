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

// Writes the address without a new screen: the screen already shows it (a filter or a search).
export function keepHash(hash) {
  if (window.location.hash !== hash) window.history.replaceState(window.history.state, '', hash);
}
