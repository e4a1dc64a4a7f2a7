// Fetches what a screen shows again and again: every `every` ms while the tab is seen, at once
// when it is seen again, and every `retry` ms while the server does not answer, so that the
// screen catches up by itself when it is back. The pushed stream of changes (live.js) asks for a
// fetch at once through now(); this stays as the fallback, and `every` may be a function, so that
// the period can grow while the stream is open.

export function startRefresh({ load, onData, onError = () => {}, every = 30000, retry = 5000 }) {
  let timer = 0;
  let stopped = false;
  let failing = false;
  let running = false;
  let again = false;  // asked for while a fetch was under way: fetch once more after it

  const plan = () => {
    clearTimeout(timer);
    if (stopped || document.hidden) return;
    timer = setTimeout(run, failing ? retry : typeof every === 'function' ? every() : every);
  };

  async function run() {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      const data = await load();
      failing = false;
      if (!stopped) onData(data);
    } catch (error) {
      failing = true;
      if (!stopped) onError(error);
    } finally {
      running = false;
      if (again && !stopped) {
        again = false;
        run();
      } else {
        plan();
      }
    }
  }

  const seen = () => {
    if (document.hidden) clearTimeout(timer);
    else run();
  };
  document.addEventListener('visibilitychange', seen);
  plan();

  return {
    // Fetch now, e.g. after the user changed a filter.
    now: run,
    stop() {
      stopped = true;
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', seen);
    },
  };
}
