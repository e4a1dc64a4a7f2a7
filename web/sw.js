// The front end's service worker. It keeps the app shell (the page and the files it names below
// _/<version>/: styles, modules, the icon font, the manifest) so that the front end opens without
// the server and says so there. Command answers (/x/...) and every other address are never
// kept nor answered here: they go to the server, or fail, exactly as without a worker, so that
// nothing old is ever shown as current.
//
// Served from the root, so that its scope is the whole front end. scripts/web-install writes the
// version of the installed files in place of 'dev'; a new version is a new worker, which takes
// over at once and drops the files of the one before.
const VERSION = 'dev';
const SHELL = `zentavo-shell-${VERSION}`;
const PAGE = new URL('./', self.location).href;
const OWN_FILES = new URL(`_/${VERSION}/`, PAGE).href;
const PAGES = new Set([PAGE, new URL('zentavo.html', PAGE).href]);

// The files the page names below _/: what opening it needs, and only that (the code of the
// screens that come later is kept as it comes, see shellFile).
function shellFiles(html) {
  return [...new Set([...html.matchAll(/\b(?:href|src)="(_\/[^"]+)"/g)].map((m) => new URL(m[1], PAGE).href))];
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const page = await fetch(PAGE, { cache: 'no-cache' });
    if (!page.ok) throw new Error(`the page answered ${page.status}`);
    const cache = await caches.open(SHELL);
    // Files of a fixed version come from the browser's cache, where the page just put them.
    await cache.addAll(shellFiles(await page.clone().text()));
    await cache.put(PAGE, page);
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('zentavo-shell-') && name !== SHELL) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// A proxy in front (nginx) answers these when the server behind it does not.
const NO_SERVER = new Set([502, 504]);

// The page from the server; without one, the kept page, marked with the time so that the front
// end says at once that it has no connection (connection.js).
async function page(request) {
  let failure;
  try {
    const response = await fetch(request);
    if (!NO_SERVER.has(response.status)) return response;
    failure = response;
  } catch (error) {
    failure = error;
  }
  const kept = await caches.match(PAGE, { cacheName: SHELL });
  if (!kept) {
    if (failure instanceof Response) return failure;
    throw failure;
  }
  const html = (await kept.text()).replace('<html', `<html data-offline="${Date.now()}"`);
  // Its headers, the security policy above all, less those of the bytes as they came.
  const headers = new Headers(kept.headers);
  for (const name of ['Content-Encoding', 'Content-Length', 'ETag', 'Last-Modified']) headers.delete(name);
  return new Response(html, { status: 200, headers });
}

// A file below _/<version>/. One of a fixed version never changes: kept, it is not asked for
// again; one the page did not name (the code of a screen fetched when first opened) is kept
// once it has come, so that the screen opens without the server from then on. A checkout's
// files (version dev) change under the same address: asked for each time, and the kept copy
// only stands in when the server does not answer.
function keep(request, response) {
  if (!response.ok) return;
  const copy = response.clone();
  caches.open(SHELL).then((cache) => cache.put(request, copy)).catch(() => {});
}

async function shellFile(request) {
  const options = { ignoreVary: true, ignoreSearch: true };
  if (VERSION !== 'dev') {
    const kept = await caches.match(request, options);
    if (kept) return kept;
    const response = await fetch(request);
    // A page of an older version still open may ask for its own files: they are not this one's.
    if (request.url.startsWith(OWN_FILES)) keep(request, response);
    return response;
  }
  try {
    const response = await fetch(request);
    keep(request, response);
    return response;
  } catch (error) {
    const kept = await caches.match(request, options);
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.mode === 'navigate' && PAGES.has(url.origin + url.pathname)) {
    event.respondWith(page(request));
  } else if (url.pathname.startsWith('/_/')) {
    event.respondWith(shellFile(request));
  }
});
