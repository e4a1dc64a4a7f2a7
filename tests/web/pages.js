// Pages of the browser tests: each in a context of its own that records every console error,
// page error and request that failed or left the plant's own origin, screenshots, and the way in
// by PIN or password.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './plant.js';

export const PHONE = { width: 390, height: 844 };
export const DESK = { width: 1280, height: 900 };
// Generous bounds for a loaded machine; they only stop a test that would otherwise hang.
export const WAIT = 60000;
export const shots = join(buildDir, 'web-screenshots');

// `expected` (page.expected) lists console texts that a test provokes on purpose; `options` go
// to the browser context (a colour scheme, bypassCSP for a test tool injected into the page).
// The front end's service worker is blocked: it registers at a page's first load and takes the
// page over a moment later, in the middle of a test, and Playwright does not promise that its
// routes see the requests of a page that a worker controls (they may go past the route, or
// hang). These pages test the screens; the worker is tested in static_cache.test.js, in
// contexts of its own.
export async function openPage(browser, plant, viewport = PHONE, options = {}) {
  const context = await browser.newContext({ viewport, locale: 'pl-PL', serviceWorkers: 'block', ...options });
  context.setDefaultTimeout(WAIT);
  const page = await context.newPage();
  const problems = [];
  page.expected = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !page.expected.some((e) => msg.text().includes(e))) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    if (!request.url().startsWith(plant.url)) problems.push(`request outside the plant: ${request.url()}`);
  });
  page.problems = problems;
  page.finish = async () => {
    await context.close();
    assert.deepEqual(problems, []);
  };
  return page;
}

// Goes to `url`, another address of the page it shows. A new hash is routed after goto returns,
// so the screen is emptied first: what shows there afterwards was drawn for `url`. With
// `command` (its name, 'get_crr_ev'), also waits for the answer of the request that the new
// screen sends for it: a request sent before, for the screen that was there, does not count, so
// that what the test reads next was drawn from this answer (a routed one included). Fails with
// what the screen shows when the screen never asked, or never got its answer.
export async function route(page, url, command) {
  const asked = command ? page.waitForRequest((r) => new URL(r.url()).pathname === `/x/${command}`) : null;
  asked?.catch(() => {});  // awaited below, unless the goto fails first
  if (page.url() !== url) await page.evaluate(() => document.querySelector('main')?.replaceChildren());
  await page.goto(url);
  if (!asked) return;
  let request;
  try {
    request = await asked;
  } catch (error) {
    throw new Error(`${url} never asked for /x/${command}: ${await screenText(page)}`, { cause: error });
  }
  // Answered, fulfilled by a test's route, or failed (null): either way the screen has it now.
  try {
    await request.response();
  } catch (error) {
    throw new Error(`/x/${command} of ${url} was never answered: ${await screenText(page)}`, { cause: error });
  }
}

// What the screen shows, for a failure's message.
export async function screenText(page) {
  return page.evaluate(() => `${window.location.hash} | ${document.querySelector('main')?.innerText.slice(0, 300)}`)
    .catch(() => '(the page is gone)');
}

export async function shot(page, name) {
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

export async function login(page, plant, secret) {
  await page.goto(`${plant.url}/`);
  await page.locator('input[name=secret]').fill(secret);
  await page.getByRole('button', { name: 'Zaloguj' }).click();
}

export async function loginAs(page, plant, secret, name) {
  await login(page, plant, secret);
  await page.locator('#user-name').filter({ hasText: name }).waitFor();
}
