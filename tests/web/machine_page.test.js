// The machine page and the live changes in Debian's Chromium against a demo plant served by the
// real server: a machine with its meter, readings and events, the course of an event, and a
// change written by curl reaching two open pages by itself (no reload) within 3 s.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

const run = promisify(execFile);
// The goal for a change made anywhere to show on an open page.
const LIVE_MS = 3000;
// FRZ-01 of the demo plant: a meter, readings, an open and a closed event.
const MACHINE = 4;

let plant;
let browser;

before(async () => {
  plant = await startPlant();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await plant?.stop();
});

async function openLoggedIn(hash) {
  const page = await pages.openPage(browser, plant, pages.DESK);
  await page.goto(`${plant.url}/${hash}`);
  await page.locator('input[name=secret]').fill('1234');
  await page.getByRole('button', { name: 'Zaloguj' }).click();
  await page.locator('#user-name').filter({ hasText: 'Kowalski Jan' }).waitFor();
  return page;
}

// The demo's mobile writes need a login from the same address first (require_login).
async function curl(command, args) {
  const url = `${plant.url}/x/${command}?${encodeURIComponent(JSON.stringify(args))}`;
  const { stdout } = await run('curl', ['-sS', '-f', url]);
  return stdout;
}

const digits = (text) => text.replace(/\D/g, '');

// The page's stream is open, and the server's watch has had its first look (at most a second
// after the first stream opened), so that what is written now is a change to it.
async function live(page) {
  await page.waitForFunction(() => document.documentElement.dataset.live === 'on');
  await new Promise((resolve) => { setTimeout(resolve, 1500); });
}

describe('machine page', () => {
  test('shows the machine, its meter with the newest readings and its events', async () => {
    const page = await openLoggedIn(`#/maszyna/${MACHINE}`);
    await page.getByRole('heading', { level: 1, name: /FRZ-01/ }).waitFor();
    const facts = await page.locator('dl.facts').innerText();
    assert.match(facts, /Wydział\s+Wydział Mechaniczny/);
    assert.match(facts, /W użyciu\s+tak/);
    const readings = page.locator('table.readings tbody tr');
    assert.ok(await readings.count() >= 2);
    const answer = await (await fetch(`${plant.url}/x/get_machine_page?${encodeURIComponent(`{"id":${MACHINE}}`)}`)).json();
    assert.equal(digits(await page.locator('.meter-value').innerText()), String(Math.round(answer.meter.reading)));
    assert.equal(digits(await readings.first().locator('td.num').first().innerText()),
      String(Math.round(answer.meter.readings[0].value)), 'newest reading first');
    const current = page.getByRole('region', { name: 'Zdarzenia bieżące' }).locator('li');
    const past = page.getByRole('region', { name: 'Zdarzenia zakończone' }).locator('li');
    assert.equal(await current.count(), answer.current.length);
    assert.equal(await past.count(), answer.past.length);
    assert.ok(answer.past.length > 0);
    await past.first().locator('a').click();
    await page.waitForURL(new RegExp(`#/zdarzenie/${answer.past[0].id}$`));
    page.expected.push('status of 404');  // the machine that is not there
    await page.goto(`${plant.url}/#/maszyna/999999`);
    await page.getByRole('alert').filter({ hasText: '404' }).waitFor();
    await page.goto(`${plant.url}/#/maszyna/${MACHINE}`);
    await page.getByRole('heading', { level: 1, name: /FRZ-01/ }).waitFor();
    await pages.shot(page, 'machine-page');
    await page.finish();
  });

  test("an event's course lists its history oldest first", async () => {
    const page = await openLoggedIn(`#/maszyna/${MACHINE}`);
    await page.getByRole('heading', { level: 1, name: /FRZ-01/ }).waitFor();
    await page.evaluate(async () => {
      const { courseSection } = await import('/_/dev/js/views/course.js');
      document.querySelector('main').append(courseSection(26));
    });
    const entries = page.locator('.event-course li');
    await entries.first().waitFor();
    await live(page);
    const texts = await entries.allInnerTexts();
    assert.match(texts[0], /Zgłoszono/);
    assert.match(texts[1], /Zgłoszono → Diagnostyka \/ Naprawa/);
    await curl('zel_login_a', { token: 'MTIzNA==' });
    await curl('ev_command', { q0: 26, q10: 1, q11: 0, q12: 8, q20: 'Hałas łożyska silnika', q21: 'Wymieniono łożysko' });
    await entries.filter({ hasText: 'Zakończono' }).waitFor({ timeout: LIVE_MS });
    await page.finish();
  });

  test('a reading written by curl shows on two open pages within 3 s', async () => {
    const pages = await Promise.all([openLoggedIn(`#/maszyna/${MACHINE}`), openLoggedIn(`#/maszyna/${MACHINE}`)]);
    for (const page of pages) await page.locator('.meter-value').waitFor();
    await Promise.all(pages.map(live));
    await curl('zel_login_a', { token: 'MTIzNA==' });
    const before = await (await fetch(`${plant.url}/x/get_machine_page?${encodeURIComponent(`{"id":${MACHINE}}`)}`)).json();
    const reading = Math.round(before.meter.reading) + 777;
    const written = Date.now();
    await curl('count_command', { q0: MACHINE, q1: reading, q2: Math.round(before.meter.reading), q3: 1 });
    await Promise.all(pages.map((page) => page.waitForFunction(
      (expected) => document.querySelector('.meter-value')?.textContent.replace(/\D/g, '') === expected,
      String(reading), { timeout: LIVE_MS })));
    const took = Date.now() - written;
    assert.ok(took <= LIVE_MS, `${took} ms`);
    for (const page of pages) await page.finish();
  });
});
