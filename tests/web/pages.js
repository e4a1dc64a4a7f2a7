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
export async function openPage(browser, plant, viewport = PHONE, options = {}) {
  const context = await browser.newContext({ viewport, locale: 'pl-PL', ...options });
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
// so the screen is emptied first: what shows there afterwards was drawn for `url`.
export async function route(page, url) {
  if (page.url() !== url) await page.evaluate(() => document.querySelector('main')?.replaceChildren());
  await page.goto(url);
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
