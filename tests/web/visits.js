// What a visit of the front end costs, for the browser tests and bench/web: the front end
// installed the way the demo and the package install it, a Chromium of Debian's, the bytes of
// each file that came to a page, read from the browser's network events (the DevTools protocol's
// encodedDataLength: headers and body as received; 0 for what came from a cache or the service
// worker), and all the bytes the server sent, counted at a relay in front of it.
import { spawnSync } from 'node:child_process';
import { connect, createServer } from 'node:net';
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

// A relay in front of the server on another loopback port, counting every byte the server
// sends through it: a page's requests and its service worker's alike (the page's DevTools events
// do not see the worker's, nor the worker script's update check).
export function startRelay(port) {
  let received = 0;
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = connect(port, '127.0.0.1');
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    }
    upstream.on('data', (chunk) => { received += chunk.length; });
    client.pipe(upstream);
    upstream.pipe(client);
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => ok({
      url: `http://127.0.0.1:${server.address().port}`,
      // The bytes sent since the last call.
      take() {
        const taken = received;
        received = 0;
        return taken;
      },
      close() {
        for (const s of sockets) s.destroy();
        return new Promise((done) => server.close(done));
      },
    }));
  });
}

// Starts counting the page's own requests. take() answers the files that came since the last
// take(): {url, status, headers, bytes}.
export async function watchBytes(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const responses = new Map();
  let files = [];
  cdp.on('Network.responseReceived', ({ requestId, response }) => {
    responses.set(requestId, { url: response.url, status: response.status, headers: lowerKeys(response.headers) });
  });
  cdp.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => {
    const response = responses.get(requestId);
    if (response) files.push({ ...response, bytes: encodedDataLength });
  });
  return {
    cdp,
    take() {
      const taken = files;
      files = [];
      return taken;
    },
    async stop() {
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
