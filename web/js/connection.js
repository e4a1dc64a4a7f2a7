// Whether the server answers, and since when it has not. Without it the front end still opens
// (its service worker keeps the page and its files), but nothing it shows then is current: it
// says so, with the time of the last data the server sent, so that nobody takes old data for
// new. The time of the last answer outlives the tab, for the page opened without the server.

const LAST_ANSWER = 'zentavo.lastAnswer';

let lostSince = 0;
const listeners = new Set();

function notify() {
  for (const listener of listeners) listener();
}

function stored() {
  try {
    return Number(window.localStorage.getItem(LAST_ANSWER)) || 0;
  } catch {
    return 0;  // storage refused: the time is not known
  }
}

// The server answered; `withData` when the answer was data (status 200).
export function answered(withData) {
  if (withData) {
    try {
      window.localStorage.setItem(LAST_ANSWER, String(Date.now()));
    } catch {
      // the notice then names no time
    }
  }
  if (lostSince) {
    lostSince = 0;
    notify();
  }
}

// No answer came: the server or the network is unreachable since `when` (milliseconds).
export function lost(when = Date.now()) {
  if (lostSince) return;
  lostSince = when;
  notify();
}

// {lostSince, lastAnswer}: 0 for none.
export function connectionState() {
  return { lostSince, lastAnswer: stored() };
}

export function whenConnectionChanges(listener) {
  listeners.add(listener);
}

// The page came from the service worker's store because the server did not answer: the worker
// marks it with the time (see sw.js).
export function openedWithoutServer() {
  const mark = Number(document.documentElement.dataset.offline);
  if (mark > 0) lost(mark);
}
