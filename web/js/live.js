// The live changes: one stream of server-sent events (/x/events_stream) for the whole page, opened
// with the first listener. The server tells of every change of the plant database as it sees it
// (which kinds of rows changed); a screen that listens then fetches what it shows again. When the
// stream is lost the browser asks again by itself (the server says after 2 s); when the server
// refused it or is away, the page opens a new one after a pause that grows up to 30 s. After a
// stream was lost, changes may have been missed meanwhile: the listeners are told once it is back,
// with {reconnected: true}. While the stream is open the page's root element carries data-live="on",
// and streaming() is true; whenStreamChanges listeners hear when it opens and when it is lost.
const STREAM = '/x/events_stream';
const MAX_PAUSE_MS = 30000;

const listeners = new Set();
let source = null;
let pause = 2000;
let timer = 0;
let lost = false;
let on = false;
const watchers = new Set();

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

function open() {
  if (source || timer || !listeners.size || typeof EventSource === 'undefined') return;
  source = new EventSource(STREAM);
  source.addEventListener('open', () => {
    pause = 2000;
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
    lost = true;
    stream(false);
    if (source.readyState !== EventSource.CLOSED) return;  // the browser asks again by itself
    source.close();
    source = null;
    timer = setTimeout(() => {
      timer = 0;
      open();
    }, pause);
    pause = Math.min(pause * 2, MAX_PAUSE_MS);
  });
}

// Calls `callback(change)` for every change from now on; answers a function that stops it. The
// stream closes when nobody listens any more.
export function onChange(callback) {
  listeners.add(callback);
  open();
  return () => {
    listeners.delete(callback);
    if (listeners.size) return;
    source?.close();
    source = null;
    clearTimeout(timer);
    timer = 0;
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
