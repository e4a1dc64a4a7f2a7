// What a visit of the front end costs, for the browser tests and bench/web: the front end
// installed the way the demo and the package install it, a Chromium of Debian's, and the bytes
// that came over the wire to a page and to its service worker, each file with its own, read from
// the browser's network events (the DevTools protocol's encodedDataLength: headers and body as
// received; 0 for what came from a cache).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { sourceDir } from './plant.js';

// scripts/web-install FROM TO; answers the version it wrote into the page.
export function installFrontEnd(to, from = join(sourceDir, 'web')) {
  const run = spawnSync(join(sourceDir, 'scripts/web-install'), [from, to], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`web-install failed: ${run.stdout}${run.stderr}`);
  return run.stdout.match(/front end (\w+) in/)[1];
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.ZEN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

function lowerKeys(headers) {
  return Object.fromEntries(Object.entries(headers || {}).map(([k, v]) => [k.toLowerCase(), v]));
}

// Starts counting for `page` (and the context's service worker). take() answers the files that
// came since the last take(): {url, by: 'page' | 'worker', status, headers, bytes}.
export async function watchBytes(page) {
  const context = page.context();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const responses = new Map();
  let files = [];
  let pending = [];
  cdp.on('Network.responseReceived', ({ requestId, response }) => {
    responses.set(requestId, { url: response.url, status: response.status, headers: lowerKeys(response.headers) });
  });
  cdp.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => {
    const response = responses.get(requestId);
    if (response) files.push({ ...response, by: 'page', bytes: encodedDataLength });
  });
  const fromWorker = (request) => {
    if (!request.serviceWorker()) return;
    pending.push(Promise.all([request.sizes(), request.response()]).then(([sizes, response]) => {
      files.push({
        url: request.url(), by: 'worker', status: response?.status() ?? 0, headers: lowerKeys(response?.headers()),
        bytes: sizes.responseHeadersSize + sizes.responseBodySize,
      });
    }).catch(() => {}));
  };
  context.on('requestfinished', fromWorker);
  return {
    cdp,
    async take() {
      await Promise.all(pending);
      pending = [];
      const taken = files;
      files = [];
      return taken;
    },
    async stop() {
      context.off('requestfinished', fromWorker);
      await cdp.detach().catch(() => {});
    },
  };
}

export function total(files) {
  return files.reduce((sum, f) => sum + f.bytes, 0);
}

// The way a user comes to the current events: the page, the PIN, the list.
export async function loginToEvents(page, url, pin = '1234') {
  await page.goto(`${url}/`);
  await page.locator('input[name=secret]').fill(pin);
  await page.getByRole('button', { name: 'Zaloguj' }).click();
  await page.locator('#event-list > li').first().waitFor();
}

// Until the service worker controls the page, with the app shell kept.
export async function workerInControl(page) {
  await page.waitForFunction(() => navigator.serviceWorker?.controller?.state === 'activated');
}
