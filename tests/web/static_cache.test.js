// The front end as the demo and the package install it (scripts/web-install: files named by
// version, gzip siblings) in Debian's Chromium: what the first and a return visit to the current
// events cost on the wire, the icon font against the icons the front end uses, the preloaded
// modules against the module graph, the manifest, and the service worker that keeps the app
// shell: it takes control, gives way to a new version, never keeps a command answer, and opens
// the front end without the server, which then says so.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, cpSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { sourceDir, startPlant } from './plant.js';
import { installFrontEnd, launchChromium, loginToEvents, startRelay, total, watchBytes, workerInControl } from './visits.js';
import { FORMER_NAMES, iconClasses, missingIcons, usedIcons } from '../../scripts/web-icons.mjs';

// Generous bounds for a loaded machine; they only stop a test that would otherwise hang.
const WAIT = 60000;
// What a visit may cost: the first one everything, a return one hardly more than the data.
const FIRST_VISIT_BYTES = 150 * 1024;
const RETURN_VISIT_BYTES = 15 * 1024;
const TEXT_FILE = /\.(html|css|js|json|svg|webmanifest)$/;

const web = join(sourceDir, 'web');
let scratch;
let root;
let version;
let plant;
let browser;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'zentavo-web-cache-'));
  root = join(scratch, 'root');
  version = installFrontEnd(root);
  plant = await startPlant({ root });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await plant?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'pl-PL' });
  context.setDefaultTimeout(WAIT);
  return context.newPage();
}

// Every module that web/js/main.js reaches through its static imports, as paths below web/;
// `later` gathers the modules named by an import() on the way, fetched when first used.
function moduleGraph(start = join(web, 'js/main.js'), later = new Set()) {
  const seen = new Set();
  const visit = (file) => {
    const name = relative(web, file);
    if (seen.has(name)) return;
    seen.add(name);
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s*'([^']+)'|^\s*import\s*'([^']+)'/gm)) {
      visit(resolve(dirname(file), m[1] ?? m[2]));
    }
    for (const m of text.matchAll(/\bimport\(\s*'([^']+)'\s*\)/g)) later.add(resolve(dirname(file), m[1]));
  };
  visit(start);
  return seen;
}

// The modules a first visit does not load: those reached only through an import().
function laterModules() {
  const now = moduleGraph();
  const roots = new Set();
  moduleGraph(join(web, 'js/main.js'), roots);
  const later = new Set();
  for (const root of roots) for (const name of moduleGraph(root)) if (!now.has(name)) later.add(name);
  return later;
}

function pageLinks(html, pattern) {
  return [...html.matchAll(pattern)].map((m) => m[1]);
}

describe('the installed front end', () => {
  test('names its files by version, and every text file has its gzip sibling', () => {
    assert.match(version, /^[0-9a-f]{12}$/);
    const page = readFileSync(join(root, 'zentavo.html'), 'utf8');
    const named = pageLinks(page, /\b(?:href|src)="([^"]+)"/g);
    assert.ok(named.length > 10);
    for (const address of named) assert.ok(address.startsWith(`_/${version}/`), address);
    assert.match(readFileSync(join(root, 'sw.js'), 'utf8'), new RegExp(`^const VERSION = '${version}';$`, 'm'));
    // The checkout itself names them below _/dev/, which the server never keeps for good.
    assert.ok(pageLinks(readFileSync(join(web, 'zentavo.html'), 'utf8'), /\b(?:href|src)="(_\/[^"]+)"/g)
      .every((a) => a.startsWith('_/dev/')));
    for (const file of named.map((a) => a.slice(`_/${version}/`.length)).concat('zentavo.html', 'sw.js')) {
      assert.ok(existsSync(join(root, file)), file);
      if (TEXT_FILE.test(file)) assert.ok(existsSync(join(root, `${file}.gz`)), `${file}.gz`);
    }
  });

  test('preloads every module of the page, and each one only once', () => {
    const page = readFileSync(join(web, 'zentavo.html'), 'utf8');
    const scripts = pageLinks(page, /<script type="module" src="_\/dev\/([^"]+)"/g);
    assert.deepEqual(scripts, ['js/main.js']);
    const preloaded = pageLinks(page, /<link rel="modulepreload" href="_\/dev\/([^"]+)"/g);
    assert.equal(new Set(preloaded).size, preloaded.length);
    const graph = moduleGraph();
    graph.delete('js/main.js');
    assert.deepEqual([...preloaded].sort(), [...graph].sort());
    // The charts and the board are not among them: they come when their screen is first opened.
    const later = laterModules();
    for (const name of ['js/views/figures.js', 'js/views/overview.js', 'js/controllers/machines.js']) {
      assert.ok(later.has(name), `${name} comes later`);
    }
  });

  test('has a glyph for every icon the front end names', () => {
    const css = readFileSync(join(web, 'vendor/mdi/css/icons.css'), 'utf8');
    const used = usedIcons();
    // Names from each place the front end gives them: icon(), a mode's icon:, the overview.
    for (const name of ['arrow-left', 'factory', 'help-circle-outline', 'wrench', 'tooltip-outline-plus']) {
      assert.ok(used.includes(name), `${name} is found among the icons used`);
    }
    assert.deepEqual(missingIcons(css, used), []);
    const classes = iconClasses(css);
    for (const [former, name] of Object.entries(FORMER_NAMES)) assert.equal(classes[former], classes[name], former);
    // The check finds an icon that the font lacks, and the font carries nothing else.
    assert.deepEqual(missingIcons(css.replace(/\.mdi-factory::before\{[^}]*\}/, ''), used), ['factory']);
    assert.deepEqual(Object.keys(classes).sort(), [...used].sort());
    assert.match(css, /font-display:\s*swap/);
    assert.equal(existsSync(join(web, 'vendor/mdi/fonts/materialdesignicons-webfont.woff2')), false);
  });

  test('a first visit to the current events, and a return visit, cost few bytes', async () => {
    // Counted twice: all the server sent (to the page and to its worker) at a relay in front of
    // it, and each file the page got in the browser's own network events.
    const relay = await startRelay(plant.port);
    try {
      const page = await newPage();
      const bytes = await watchBytes(page);
      await loginToEvents(page, relay.url);
      await workerInControl(page);
      const first = bytes.take();
      const firstWire = relay.take();
      const report = (files) => files.map((f) => `${f.bytes} ${f.url.replace(relay.url, '')}`).join('\n');
      assert.ok(firstWire <= FIRST_VISIT_BYTES, `first visit: ${firstWire} bytes\n${report(first)}`);
      assert.ok(total(first) > 0 && total(first) <= firstWire, `${total(first)} of ${firstWire} bytes`);
      // The page's files came compressed and are kept for good.
      const shell = first.filter((f) => f.url.startsWith(`${relay.url}/_/`) && f.status === 200 && f.bytes > 0);
      assert.ok(shell.length >= 18, report(shell));
      for (const f of shell) {
        assert.equal(f.headers['cache-control'], 'public, max-age=31536000, immutable', f.url);
        if (TEXT_FILE.test(new URL(f.url).pathname)) assert.equal(f.headers['content-encoding'], 'gzip', f.url);
      }
      const later = laterModules();
      const early = shell.map((f) => new URL(f.url).pathname.slice(`/_/${version}/`.length)).filter((p) => later.has(p));
      assert.deepEqual(early, [], 'the first visit fetches no code of the screens it does not show');
      await bytes.stop();

      // The board's code comes when the board is first opened, and the worker keeps it: the
      // board then opens without the server too.
      await page.goto(`${relay.url}/#/tablica`);
      await page.locator('#overview').waitFor();
      const boardCode = `${relay.url}/_/${version}/js/views/overview.js`;
      await page.waitForFunction((url) => caches.match(url).then(Boolean), boardCode);
      relay.take();

      // Another tab of the same browser, later (the first one closed, so that no tab hands it its
      // session): the shell comes from the worker, and only the login and the data from the server.
      const context = page.context();
      await page.close();
      const again = await context.newPage();
      const more = await watchBytes(again);
      await loginToEvents(again, relay.url);
      const back = more.take();
      const backWire = relay.take();
      assert.ok(backWire <= RETURN_VISIT_BYTES, `return visit: ${backWire} bytes\n${report(back)}`);
      const asked = back.filter((f) => f.bytes > 0).map((f) => new URL(f.url).pathname);
      assert.ok(asked.every((p) => p.startsWith('/x/')), asked.join(' '));
      await more.stop();
      await context.close();
    } finally {
      await relay.close();
    }
  });

  test('serves a manifest with its name, icons, colour, start address and standalone display', async () => {
    const html = await (await fetch(`${plant.url}/`)).text();
    const [href] = pageLinks(html, /<link rel="manifest" href="([^"]+)"/g);
    assert.ok(href, 'the page links its manifest');
    const address = new URL(href, `${plant.url}/`);
    const response = await fetch(address);
    assert.equal(response.status, 200);
    assert.match(response.headers.get('content-type'), /^application\/manifest\+json/);
    const manifest = JSON.parse(await response.text());
    assert.equal(manifest.name, 'Zentavo – utrzymanie ruchu');
    assert.equal(manifest.short_name, 'Zentavo');
    assert.equal(manifest.display, 'standalone');
    assert.equal(manifest.lang, 'pl');
    assert.match(manifest.theme_color, /^#[0-9a-f]{6}$/i);
    assert.match(manifest.background_color, /^#[0-9a-f]{6}$/i);
    assert.equal(new URL(manifest.start_url, address).href, `${plant.url}/`);
    assert.equal(new URL(manifest.scope, address).href, `${plant.url}/`);
    const sizes = [];
    for (const icon of manifest.icons) {
      const image = await fetch(new URL(icon.src, address));
      assert.equal(image.status, 200, icon.src);
      assert.equal(image.headers.get('content-type').split(';')[0], icon.type, icon.src);
      sizes.push(icon.sizes);
    }
    for (const size of ['192x192', '512x512']) assert.ok(sizes.includes(size), `an icon of ${size}`);
  });
});

describe('the service worker', () => {
  test('gives way to a new version of the front end, whose files it keeps instead', async () => {
    const own = join(scratch, 'own-root');
    const before = installFrontEnd(own);
    const local = await startPlant({ root: own });
    try {
      const page = await newPage();
      await page.goto(`${local.url}/#/tablica`);
      await workerInControl(page);
      const kept = () => page.evaluate(async () => (await caches.keys()).sort());
      assert.deepEqual(await kept(), [`zentavo-shell-${before}`]);

      // The same front end with one style changed, installed over it.
      const changed = join(scratch, 'web-changed');
      cpSync(web, changed, { recursive: true });
      appendFileSync(join(changed, 'css/zentavo.css'), '\n.brand { letter-spacing: 0.02em; }\n');
      const after = installFrontEnd(own, changed);
      assert.notEqual(after, before);
      // A wall screen stays open for days: the new worker does not wait for it to close, it takes
      // it over as soon as another tab has brought it in.
      await page.evaluate(() => {
        navigator.serviceWorker.addEventListener('controllerchange', () => { window.takenOver = navigator.serviceWorker.controller; });
      });
      const other = await page.context().newPage();
      await other.goto(`${local.url}/#/tablica`);
      await page.waitForFunction(() => window.takenOver?.state === 'activated');
      assert.deepEqual(await kept(), [`zentavo-shell-${after}`]);
      const style = await other.evaluate(async () => {
        const link = document.querySelector('link[rel=stylesheet]').getAttribute('href');
        return { link, text: await (await fetch(link)).text() };
      });
      assert.ok(style.link.startsWith(`_/${after}/`), style.link);
      assert.match(style.text, /letter-spacing: 0\.02em/);
      await page.context().close();
    } finally {
      await local.stop();
    }
  });

  test('keeps no command answer, and without the server opens the front end and says so', async () => {
    const local = await startPlant({ root });
    let stopped = false;
    try {
      const page = await newPage();
      await loginToEvents(page, local.url);
      await workerInControl(page);
      // Opened again, everything the page asks for passes the worker.
      await page.reload();
      await page.locator('#event-list > li').first().waitFor();
      await page.getByRole('button', { name: 'Planowane' }).click();
      await page.locator('#event-list').getByText('Termin:').first().waitFor();
      await page.goto(`${local.url}/#/zdarzenia?lista=biezace`);
      await page.locator('#event-list > li').first().waitFor();
      const keys = await page.evaluate(async () => {
        const all = [];
        for (const name of await caches.keys()) all.push(...(await (await caches.open(name)).keys()).map((r) => r.url));
        return all;
      });
      assert.ok(keys.some((k) => k.endsWith('/')), 'the page is kept');
      assert.deepEqual(keys.filter((k) => k.includes('/x/')), [], 'no command answer is kept');
      await assert.doesNotReject(page.locator('#connection').waitFor({ state: 'hidden' }));

      // The server gone: behind a proxy that answers 502 for it, and stopped.
      const proxied = (url) => url.origin === local.url && (url.pathname === '/' || url.pathname.startsWith('/x/'));
      const gone = [
        ['a proxy answers for it', () => page.context().route(proxied, (route) => route.fulfill({ status: 502, body: 'Bad Gateway' }))],
        ['stopped', async () => {
          await page.context().unroute(proxied);
          await local.stop();
          stopped = true;
        }],
      ];
      for (const [what, cut] of gone) {
        await cut();
        await page.reload();
        // The front end, not the browser's or the proxy's error page: its top bar, and the notice.
        await page.locator('#top .brand').waitFor();
        const notice = page.locator('#connection');
        await notice.waitFor();
        assert.match(await notice.innerText(),
          /Brak połączenia z serwerem od \d\d:\d\d\. Ostatnie dane z serwera: \d\d:\d\d, (przed chwilą|\d+ min temu)\./, what);
        // The list it showed is not shown again as if it were current.
        await page.getByRole('alert').filter({ hasText: 'Brak połączenia z serwerem' }).waitFor();
        assert.equal(await page.locator('#event-list').count(), 0, what);
        assert.equal(await page.title(), 'Zdarzenia – Zentavo', what);
      }

      // A new tab without a session (none in this browser to hand it one) opens at the login,
      // saying at once that there is no server.
      await page.evaluate(() => sessionStorage.clear());
      const other = await page.context().newPage();
      await other.goto(`${local.url}/`);
      await other.locator('input[name=secret]').waitFor();
      await other.locator('#connection').filter({ hasText: /^\s*Brak połączenia z serwerem od / }).waitFor();
      await page.context().close();
    } finally {
      if (!stopped) await local.stop();
    }
  });
});
