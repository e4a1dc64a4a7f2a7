// What the logged-in user may do, as the server decides it ([web] rights: the actions and the
// rights flags of the login they need). The answer of /x/web_rights is kept for the session's
// token; until it has come, or when it cannot be had, every action is offered (the server still
// refuses what the user lacks).
import { call } from './api.js';

let known = { token: null, actions: null };

// Asks the server once per session token; answers the actions ({report: true, ...}) or null.
export async function loadRights(token) {
  if (!token) return null;
  if (known.token === token) return known.actions;
  let actions = null;
  try {
    actions = (await call('web_rights')).actions || null;
  } catch {
    actions = null;
  }
  known = { token, actions };
  return actions;
}

// Whether the server was asked for the session of `token`.
export function rightsKnown(token) {
  return known.token === token;
}

// True unless the server said that the user may not do `action` (report, change, reading,
// inspection, acknowledge, photo).
export function may(action) {
  return !known.actions || known.actions[action] !== false;
}

// The one way a screen offers an action: `node` is hidden when the user may not do `action`.
export function offer(action, node) {
  if (node && !may(action)) node.hidden = true;
  return node;
}
