// The screens wired to the live changes and to the user's rights, in Debian's Chromium against a
// demo plant served by the real server with [web] rights set: a failure reported by curl reaches
// an open events list and the wall screen (opened with the display link a manager made; without
// it the wall has no stream) by itself (no reload) within 3 s and is marked as new; a stream lost
// comes back with a fresh ticket;
// the event page shows its course, after a move made on it and after one made elsewhere; machine
// names lead to the machine's page; and a user is offered only the actions that his rights allow.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

const WALL = { width: 1920, height: 1080 };
// The goal for a change made anywhere to show on an open page.
const LIVE_MS = 3000;
// FRZ-01 of the demo plant.
const MACHINE = 4;
// Flags of the logins' uprs: the manager (1234) has all thirty; the mechanic (3456) has
// 110101000…, so he lacks flags 3 and 5.
const RIGHTS = 'report:3, change:5, acknowledge:3, reading:1, photo:2, inspection:4';

let plant;
let browser;

before(async () => {
  plant = await startPlant({ settings: { web: { rights: RIGHTS } } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await plant?.stop();
});

// The page's stream is open, and the server's watch has had its first look (at most a second
// after the first stream opened), so that what is written now is a change to it.
async function live(page) {
  await page.waitForFunction(() => document.documentElement.dataset.live === 'on');
  await new Promise((resolve) => { setTimeout(resolve, 1500); });
}

// Waits for `locator`; a failure says what the screen showed instead, and what went wrong.
async function shows(page, locator, options = {}) {
  try {
    await locator.waitFor(options);
  } catch (error) {
    const screen = await page.locator('#main').innerText().catch(() => '?');
    throw new Error(`${error.message}\nthe screen at ${page.url()}:\n${screen}\n${page.problems.join('\n')}`);
  }
}

// A mark that a reload would lose.
const mark = (page) => page.evaluate(() => { window.notReloaded = true; });
const marked = (page) => page.evaluate(() => window.notReloaded === true);

describe('live changes', () => {
  let reported = 0;

  test('a failure reported by curl shows on an open list and on the wall screen within 3 s, marked as new', async () => {
    const page = await pages.openPage(browser, plant, pages.DESK);
    const wall = await pages.openPage(browser, plant, WALL);
    await pages.loginAs(page, plant, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    // A wall screen without a login has no stream: it refreshes on its timer.
    await wall.goto(`${plant.url}/#/tablica?ekran=pelny`);
    await wall.locator('#overview .smlitem').first().waitFor();
    await new Promise((resolve) => { setTimeout(resolve, 1500); });
    assert.notEqual(await wall.evaluate(() => document.documentElement.dataset.live), 'on', 'no stream without a session');
    // The manager makes the link for the workshop's screen once; with it the wall is live.
    const board = await pages.openPage(browser, plant, pages.DESK);
    await pages.loginAs(board, plant, '1234', 'Kowalski Jan');
    await board.goto(`${plant.url}/#/tablica`);
    await board.getByRole('button', { name: 'Link dla wyświetlacza' }).click();
    const link = await board.locator('#display-link').inputValue();
    assert.match(link, /#\/tablica\?.*ekran=pelny.*&wyswietlacz=d1\./);
    await board.finish();
    await wall.goto(link);
    await wall.reload();
    await wall.locator('#overview .smlitem').first().waitFor();
    await Promise.all([live(page), live(wall)]);
    await Promise.all([mark(page), mark(wall)]);
    assert.equal(await page.locator('#event-list > li.fresh').count(), 0, 'nothing is new at first');

    const title = 'Wyciek oleju z prasy (na żywo)';
    const written = Date.now();
    await plant.write('ev_command', { q0: 0, q10: 1, q11: 0, q12: 0, q17: MACHINE, q20: title, q21: '' });
    await Promise.all([
      page.locator('#event-list > li.fresh').filter({ hasText: title }).waitFor({ timeout: LIVE_MS }),
      wall.locator('#overview .smlitem.fresh').filter({ hasText: title }).waitFor({ state: 'attached', timeout: LIVE_MS }),
    ]);
    const took = Date.now() - written;
    assert.ok(took <= LIVE_MS, `${took} ms`);
    assert.ok(await marked(page) && await marked(wall), 'no reload');
    assert.equal(await page.locator('#event-list > li.fresh').count(), 1, 'only the new failure is marked');
    await pages.shot(page, 'events-live');

    // The row's machine leads to the machine's page, the rest of the row to the event.
    const row = page.locator('#event-list > li.fresh');
    reported = Number(await row.getAttribute('data-id'));
    assert.equal(await row.locator('a.machine-link').getAttribute('href'), `#/maszyna/${MACHINE}`);
    await row.locator('a.event-open').click();
    await page.waitForURL(new RegExp(`#/zdarzenie/${reported}$`));
    await wall.finish();
    await page.finish();
  });

  test('the list asks for a fresh ticket for every stream it opens and stays live after a lost one', async () => {
    const page = await pages.openPage(browser, plant, pages.DESK);
    // The first stream the page opens is lost on the way.
    page.expected.push('ERR_CONNECTION_RESET');
    const streams = [];
    await page.route('**/x/events_stream?*', (route) => {
      streams.push(route.request().url());
      return streams.length === 1 ? route.abort('connectionreset') : route.continue();
    });
    await pages.loginAs(page, plant, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    await live(page);
    assert.ok(streams.length >= 2, `${streams.length} streams`);
    const tickets = streams.map((url) => JSON.parse(decodeURIComponent(new URL(url).search.slice(1))).ticket);
    assert.equal(new Set(tickets).size, tickets.length, 'a new ticket for each');
    assert.equal((await fetch(streams.at(-1))).status, 401, 'the server took the ticket once');

    await mark(page);
    const title = 'Luz na osi (strumień wznowiony)';
    await plant.write('ev_command', { q0: 0, q10: 1, q11: 0, q12: 0, q17: MACHINE, q20: title, q21: '' });
    await page.locator('#event-list > li.fresh').filter({ hasText: title }).waitFor({ timeout: LIVE_MS });
    assert.ok(await marked(page), 'no reload');
    await page.finish();
  });

  test("the event page shows its course after a move made on it and one made elsewhere, and links its machine", async () => {
    assert.ok(reported > 0, 'the failure of the test before');
    const page = await pages.openPage(browser, plant, pages.DESK);
    await pages.loginAs(page, plant, '1234', 'Kowalski Jan');
    await page.goto(`${plant.url}/#/zdarzenie/${reported}`);
    await shows(page, page.locator('#event-state'));
    const course = page.getByRole('region', { name: 'Przebieg zdarzenia' });
    await shows(page, course.locator('li').first());
    // Each entry is a sentence: what was done, when and by whom, never the history's shorthand.
    assert.match(await course.locator('li').first().innerText(), /^Zgłoszono \d{4}-\d\d-\d\d \d\d:\d\d przez \S.*$/);

    // Moved on the page: the screen is drawn again, the course has the move.
    await page.locator('select[name=state]').selectOption('2');
    await page.getByRole('button', { name: 'Zmień stan' }).click();
    await page.locator('#event-state').filter({ hasText: 'Diagnostyka / Naprawa' }).waitFor();
    await course.locator('li').filter({ hasText: /^Zmieniono stan \(Zgłoszono → Diagnostyka \/ Naprawa\) \d{4}-\d\d-\d\d \d\d:\d\d przez / }).waitFor();
    assert.doesNotMatch(await course.innerText(), /\b(ST|TA|NN):/);

    // Moved elsewhere: state and course follow by themselves, and the focus stays on the heading.
    await live(page);
    await mark(page);
    await page.locator('h1').focus();
    await plant.write('ev_command', { q0: reported, q10: 1, q11: 0, q12: 8, q20: 'Wyciek oleju z prasy (na żywo)', q21: 'Uszczelka wymieniona' });
    await page.locator('#event-state').filter({ hasText: 'Zakończono' }).waitFor({ timeout: LIVE_MS });
    await course.locator('li').filter({ hasText: 'Diagnostyka / Naprawa → Zakończono' }).waitFor({ timeout: LIVE_MS });
    await page.locator('.description').filter({ hasText: 'Uszczelka wymieniona' }).waitFor();
    assert.ok(await marked(page), 'no reload');
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'H1');
    await pages.shot(page, 'event-course');

    await page.locator('dl.facts').getByRole('link', { name: /FRZ-01/ }).click();
    await page.getByRole('heading', { level: 1, name: /FRZ-01/ }).waitFor();
    await page.goto(`${plant.url}/#/maszyny?widok=wszystkie`);
    await page.locator('#machine-list > li').filter({ hasText: 'FRZ-01' }).getByRole('link', { name: /FRZ-01/ }).click();
    await page.waitForURL(new RegExp(`#/maszyna/${MACHINE}$`));
    await page.finish();
  });
});

describe('rights', () => {
  // Whether `locator` shows once the screen at `hash` is drawn (`ready`).
  async function visibleOn(page, hash, ready, locator) {
    await page.goto(`${plant.url}/${hash}`);
    await page.locator(ready).first().waitFor();
    return locator.isVisible();
  }

  // Each action where it is offered: the user may do it when it shows there.
  const offered = {
    report: async (page) => {
      const menu = await page.locator('.main-nav a[href="#/zglos"]').isVisible();
      const list = await page.locator('.heading a[href="#/zglos"]').isVisible();
      const form = await visibleOn(page, '#/zglos', '#main h1:text("Nowe zgłoszenie")', page.locator('form.report'));
      assert.deepEqual([menu, list], [form, form], 'the menu, the list and the screen agree');
      return form;
    },
    change: (page, ev) => visibleOn(page, `#/zdarzenie/${ev}`, '#event-state', page.getByRole('button', { name: 'Zmień stan' })),
    acknowledge: (page, ev) => visibleOn(page, `#/zdarzenie/${ev}`, '#event-state', page.getByRole('button', { name: 'Potwierdź P' })),
    reading: (page) => visibleOn(page, '#/maszyny?widok=liczniki', '#meter-list',
      page.getByRole('button', { name: 'Zapisz odczyt' }).first()),
    inspection: (page, ev, inspection) => visibleOn(page, `#/przeglad/${inspection}`, '.inspection h1',
      page.getByRole('button', { name: 'Przegląd wykonany' })),
  };

  for (const [pin, name, may] of [
    ['1234', 'Kowalski Jan', { report: true, change: true, acknowledge: true, reading: true, inspection: true }],
    ['3456', 'Wiśniewski Piotr', { report: false, change: false, acknowledge: false, reading: true, inspection: true }],
  ]) {
    test(`${name} is offered ${Object.keys(may).filter((k) => may[k]).join(', ')}`, async () => {
      const ev = (await plant.call('get_crr_ev')).find((r) => r.r10 === 0).r0;
      const inspection = (await plant.call('get_insp_list'))[0].r0;
      const page = await pages.openPage(browser, plant, pages.DESK);
      await pages.loginAs(page, plant, pin, name);
      await page.locator('#event-list > li').first().waitFor();
      const shown = {};
      for (const action of Object.keys(may)) shown[action] = await offered[action](page, ev, inspection);
      assert.deepEqual(shown, may);
      if (!may.report) {
        // Refused by the server too, from the front end's own page, with his token and without it.
        page.expected.push('Failed to load resource');
        const statuses = await page.evaluate(async () => {
          const { token } = JSON.parse(sessionStorage.getItem('zentavo.user'));
          const url = `/x/ev_command?${encodeURIComponent(JSON.stringify({ q0: 0, q10: 3, q11: 0, q17: 4, q20: 'Bez prawa' }))}`;
          const send = (headers) => fetch(url, { method: 'POST', headers }).then((r) => r.status);
          return [await send({ Authorization: `Bearer ${token}` }), await send({})];
        });
        assert.deepEqual(statuses, [403, 403]);
        await page.goto(`${plant.url}/#/zglos`);
        await page.getByText('Nie masz uprawnień do zgłaszania.').waitFor();
        // Kept after a reload with the stored session.
        await page.goto(`${plant.url}/#/zdarzenia`);
        await page.reload();
        await page.locator('#event-list > li').first().waitFor();
        assert.equal(await page.locator('a[href="#/zglos"]').filter({ visible: true }).count(), 0);
      }
      await page.finish();
    });
  }
});
