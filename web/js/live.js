// The live changes: one stream of server-sent events (/x/events_stream) for the whole page, opened
// with the first listener. The server tells of every change of the plant database as it sees it
// (which kinds of rows changed); a screen that listens then fetches what it shows again. A stream
// opens only with a ticket, which the page gets with its session (or a wall screen with its
// display token) just before each connection, and which the server takes once: so the page, not
// the browser, opens every new stream. Without a session or a display token there is no stream,
// and screens refresh on their timers; useTickets is told where tickets come from, and reconnect()
// when that changes (a login, a logout). When the stream is lost, or the server refused it or is
// away, the page opens a new one after a pause that grows up to 30 s. After a stream was lost,
// changes may have been missed meanwhile: the listeners are told once it is back, with
// {reconnected: true}. While the stream is open the page's root element carries data-live="on",
// and streaming() is true; whenStreamChanges listeners hear when it opens and when it is lost.
const STREAM = '/x/events_stream';
const CHANGE_KINDS = ['events', 'history', 'readings', 'photos'];
const FIRST_PAUSE_MS = 2000;
const MAX_PAUSE_MS = 30000;

const listeners = new Set();
let source = null;
let pause = FIRST_PAUSE_MS;
let timer = 0;
let asking = 0;  // the turn of the ticket being asked for; 0: none
let turns = 0;
let lost = false;
let on = false;
const watchers = new Set();
// Answers a promise of a ticket, or of null when the page has nothing to get one with.
let ticketFor = async () => null;

function stream(open) {
  document.documentElement.dataset.live = open ? 'on' : 'off';
  if (on === open) return;
  on = open;
  for (const watcher of [...watchers]) watcher(open);
}

function tell(change) {
  for (const listener of [...listeners]) {
    try {
      listener(change);
    } catch (error) {
      console.error(error);
    }
  }
}

function later() {
  timer = setTimeout(() => {
    timer = 0;
    open();
  }, pause);
  pause = Math.min(pause * 2, MAX_PAUSE_MS);
}

async function open() {
  if (source || timer || asking || !listeners.size || typeof EventSource === 'undefined') return;
  const turn = ++turns;
  asking = turn;
  let ticket = null;
  try {
    ticket = await ticketFor();
  } catch {
    ticket = null;  // the server is away, busy, or the session ended: the timers refresh meanwhile
  }
  if (asking !== turn) return;  // reconnect() or the last listener gone meanwhile
  asking = 0;
  if (!listeners.size) return;
  if (!ticket) {
    later();
    return;
  }
  source = new EventSource(`${STREAM}?${encodeURIComponent(JSON.stringify({ ticket }))}`);
  source.addEventListener('open', () => {
    pause = FIRST_PAUSE_MS;
    stream(true);
    if (lost) tell({ reconnected: true });
    lost = false;
  });
  source.addEventListener('change', (event) => {
    let change = {};
    try {
      change = JSON.parse(event.data);
    } catch {
      // An event without readable data still means something changed.
    }
    tell(change);
  });
  source.addEventListener('error', () => {
    // The browser would ask again with the same ticket, which the server has taken: the page
    // asks for a new one instead.
    lost = true;
    stream(false);
    source?.close();
    source = null;
    later();
  });
}

function close() {
  source?.close();
  source = null;
  clearTimeout(timer);
  timer = 0;
  asking = 0;
}

// Where tickets come from: `ticketFor()` answers a promise of a ticket, or of null.
export function useTickets(source_) {
  ticketFor = source_;
}

// The page got or lost what it gets tickets with: the stream opens anew at once.
export function reconnect() {
  const wasOpen = source !== null;
  close();
  pause = FIRST_PAUSE_MS;
  if (wasOpen) stream(false);
  open();
}

// Calls `callback(change)` for every change from now on; answers a function that stops it. The
// stream closes when nobody listens any more.
export function onChange(callback) {
  listeners.add(callback);
  open();
  return () => {
    listeners.delete(callback);
    if (listeners.size) return;
    close();
    on = false;
  };
}

// True while the stream is open: changes then come as they happen.
export function streaming() {
  return on;
}

// Calls `watcher(open)` when the stream opens and when it is lost; answers a function that stops it.
export function whenStreamChanges(watcher) {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

// Like onChange, for a screen's element: the listener goes once the element has left the page.
export function whileShown(node, callback) {
  const stop = onChange((change) => {
    if (!node.isConnected) return stop();
    return callback(change);
  });
  return stop;
}

// Whether `change` concerns a screen that shows `kinds` (undefined: any change). A change that
// says nothing readable, and the stream back after a loss, concern every screen.
export function concerns(change, kinds) {
  if (!kinds || change.reconnected || !CHANGE_KINDS.some((k) => k in change)) return true;
  return kinds.some((k) => change[k]);
}
