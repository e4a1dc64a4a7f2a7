// What a visit of the front end in ROOT costs in Debian's Chromium against a demo plant: bytes on
// the wire (all the server sent, counted at a relay in front of it; the page's files from the
// browser's network events) of a first visit to the current events after a PIN login and of a
// return visit (another tab of the same browser), and
// on an emulated slow 3G line (400 ms, 400 kbit/s both ways) the time from the start of the
// navigation until the PIN field can be typed in, until the icon font is in, and until the
// current events are shown (the PIN typed at once). Times are read in the page
// (performance.now()), so that the driver's own delays do not count.
//   node bench/web/measure.mjs ROOT [ROUNDS]
import { startPlant } from '../../tests/web/plant.js';
import { launchChromium, loginToEvents, startRelay, total, watchBytes, workerInControl } from '../../tests/web/visits.js';

const [root, roundsArg] = process.argv.slice(2);
if (!root) {
  console.error('usage: measure.mjs ROOT [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsArg) || 3;
const SLOW_3G = { offline: false, latency: 400, downloadThroughput: 400000 / 8, uploadThroughput: 400000 / 8 };

// Marks, in the page, the moments the PIN field, the first icon drawn by the loaded font and the
// event list appear.
function marks() {
  window.zenMarks = {};
  const mark = (name) => { if (!(name in window.zenMarks)) window.zenMarks[name] = performance.now(); };
  const look = () => {
    const pin = document.querySelector('input[name=secret]');
    if (pin && !pin.disabled && pin.offsetParent !== null) mark('pin');
    if (document.querySelector('#event-list > li')) mark('events');
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
  document.fonts?.addEventListener('loadingdone', () => {
    if ([...document.fonts].some((f) => f.family.includes('Material Design Icons') && f.status === 'loaded')) mark('icons');
  });
}

async function slowVisit(page, url, cdp) {
  await cdp.send('Network.emulateNetworkConditions', SLOW_3G);
  await page.addInitScript(marks);
  await page.goto(`${url}/`, { waitUntil: 'commit' });
  await page.locator('input[name=secret]').fill('1234');
  await page.getByRole('button', { name: 'Zaloguj' }).click();
  await page.locator('#event-list > li').first().waitFor();
  await page.waitForFunction(() => 'icons' in window.zenMarks || document.fonts.status === 'loaded');
  return page.evaluate(() => window.zenMarks);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => (ms === undefined ? '—' : (ms / 1000).toFixed(2));

const plant = await startPlant({ root });
const relay = await startRelay(plant.port);
const url = relay.url;
const browser = await launchChromium();
const results = { firstBytes: [], returnBytes: [], firstPage: [], first: [], again: [] };
let breakdown = '';
try {
  for (let round = 0; round < rounds; round++) {
    // Bytes, at full speed.
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'pl-PL' });
    context.setDefaultTimeout(120000);
    const page = await context.newPage();
    const bytes = await watchBytes(page);
    relay.take();
    await loginToEvents(page, url);
    // A front end without a service worker (an older one) registers none.
    const controlled = await page.evaluate(async () => Boolean(await navigator.serviceWorker?.getRegistration()));
    if (controlled) await workerInControl(page).catch(() => {});
    const first = bytes.take();
    results.firstBytes.push(relay.take());
    results.firstPage.push(total(first));
    // Later, the first tab closed: an open one would hand the new tab its session.
    await page.close();
    const again = await context.newPage();
    const more = await watchBytes(again);
    await loginToEvents(again, url);
    const back = more.take();
    results.returnBytes.push(relay.take());
    if (round === 0) {
      const list = (files) => files.filter((f) => f.bytes > 0)
        .map((f) => `  ${String(f.bytes).padStart(7)} ${f.url.replace(url, '')}`).join('\n');
      breakdown = `first visit:\n${list(first)}\nreturn visit:\n${list(back)}`;
    }
    await context.close();

    // Times, on a slow line.
    const slow = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'pl-PL' });
    slow.setDefaultTimeout(120000);
    const one = await slow.newPage();
    results.first.push(await slowVisit(one, url, await slow.newCDPSession(one)));
    if (controlled) await workerInControl(one).catch(() => {});
    await one.close();
    const two = await slow.newPage();
    results.again.push(await slowVisit(two, url, await slow.newCDPSession(two)));
    await slow.close();
  }
} finally {
  await browser.close();
  await relay.close();
  await plant.stop();
}

console.log(`the page's own files (network events), round 1:\n${breakdown}`);
console.log(`rounds: ${rounds} (medians)`);
console.log(`first visit bytes:  ${median(results.firstBytes)} (of which the page's own files ${median(results.firstPage)})`);
console.log(`return visit bytes: ${median(results.returnBytes)}`);
for (const [name, runs] of [['first visit', results.first], ['return visit', results.again]]) {
  const of = (key) => seconds(median(runs.map((r) => r[key] ?? Infinity).filter(Number.isFinite)));
  console.log(`slow 3G, ${name}: PIN field ${of('pin')} s, icons ${of('icons')} s, current events ${of('events')} s`);
}
