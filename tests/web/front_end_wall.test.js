// The lists and the wall screen on their own, in Debian's Chromium against a demo plant served by
// the real server: they keep what they show when the server stops, say how old it is, and catch
// up by themselves when it is back; the wall screen at 1920 x 1080, dark and light, without
// controls, showing every entry of the overview page by page within a minute.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

const WALL = { width: 1920, height: 1080 };
const PAGE_S = 10;  // each page of the wall screen, as overview.js shows it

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

// The relative luminance of a CSS rgb() colour.
function luminance(css) {
  const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Every entry that is on the screen now: shown, and inside the window.
const onScreen = (page) => page.$$eval('#overview .smlitem', (items) => items
  .filter((i) => !i.hidden && i.getBoundingClientRect().bottom <= window.innerHeight && i.getBoundingClientRect().height > 0)
  .map((i) => i.textContent.trim()));

describe('lists and the wall screen on their own', () => {
  test('keeps the list and the wall when the server stops, says how old they are, and recovers', async () => {
    const page = await pages.openPage(browser, plant, pages.DESK);
    const wall = await pages.openPage(browser, plant, WALL);
    page.expected.push('Failed to load resource', 'ERR_CONNECTION_REFUSED');
    wall.expected.push('Failed to load resource', 'ERR_CONNECTION_REFUSED');
    await pages.loginAs(page, plant, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    const shown = await page.locator('#event-list > li').count();
    await wall.goto(`${plant.url}/#/tablica?ekran=pelny&co=5`);
    await wall.locator('#overview .smlitem').first().waitFor();
    const entries = await wall.locator('#overview .smlitem').count();

    await plant.halt();
    try {
      await page.getByRole('button', { name: 'Odśwież' }).click();
      const notice = page.locator('#connection');
      await notice.waitFor();
      assert.match(await notice.innerText(),
        /Brak połączenia z serwerem od \d\d:\d\d\. Dane na ekranie z \d\d:\d\d, (przed chwilą|\d+ min temu)\. Strona połączy się sama, gdy serwer wróci\./);
      assert.equal(await page.locator('#event-list > li').count(), shown, 'the list stays');
      // The wall keeps its entries, and its stamp says from when they are.
      await wall.locator('#connection').waitFor();
      await wall.locator('.stamp').filter({ hasText: /^Dane z \d\d:\d\d – brak połączenia z serwerem/ }).waitFor();
      assert.equal(await wall.locator('#overview .smlitem').count(), entries);
      await pages.shot(wall, 'wall-offline');
    } finally {
      await plant.resume();
    }
    // Back by themselves, without a reload.
    await page.locator('#connection').waitFor({ state: 'hidden' });
    await wall.locator('#connection').waitFor({ state: 'hidden' });
    await wall.locator('.stamp').filter({ hasText: /^Odświeżono \d\d:\d\d/ }).waitFor();

    // A failure reported elsewhere comes to both, marked as new.
    const title = 'Awaria zgłoszona z telefonu';
    await plant.write('ev_command', { q0: 0, q10: 1, q11: 0, q12: 0, q17: 4, q20: title, q21: '' });
    await page.getByRole('button', { name: 'Odśwież' }).click();
    await page.locator('#event-list > li.fresh').filter({ hasText: title }).waitFor();
    await wall.locator('#overview .smlitem.fresh').filter({ hasText: title }).waitFor({ state: 'attached' });
    await wall.finish();
    await page.finish();
  });

  test('shows every entry on a dark wall screen, page by page, within a minute, and a light one on request', async () => {
    for (const [address, scheme, dark, name] of [
      ['#/tablica?ekran=pelny', 'light', true, 'wall-dark'],
      ['#/tablica?ekran=pelny&motyw=jasny', 'light', false, 'wall-light'],
      ['#/tablica?widok=plan', 'dark', true, 'board-prefers-dark'],
      ['#/tablica?widok=plan&ekran=pelny&motyw=jasny', 'dark', false, 'wall-plan-light'],
    ]) {
      const page = await pages.openPage(browser, plant, WALL, { colorScheme: scheme });
      await page.goto(`${plant.url}/${address}`);
      await page.locator('#overview .smlitem').first().waitFor();
      const background = await page.evaluate(() => [document.body, document.documentElement]
        .map((n) => getComputedStyle(n).backgroundColor).find((c) => c !== 'rgba(0, 0, 0, 0)'));
      assert.equal(luminance(background) < 0.05, dark, `${address} in ${scheme}: ${background}`);
      if (!address.includes('ekran=pelny')) {
        await pages.shot(page, name);
        await page.finish();
        continue;
      }
      // No controls: neither the top bar nor a button, a select or a field.
      assert.equal(await page.locator('#top').isVisible(), false);
      for (const control of await page.locator('button, select, input, a').all()) {
        assert.equal(await control.isVisible(), false, await control.evaluate((n) => n.outerHTML));
      }
      // Large type, each kind by colour, icon and word.
      const items = page.locator('#overview .smlitem');
      const size = await items.first().evaluate((i) => parseFloat(getComputedStyle(i).fontSize));
      assert.ok(size >= 24, `the entries' type is ${size}px`);
      const kinds = await items.evaluateAll((all) => all.map((i) => ({
        kind: [...i.classList].find((c) => c.startsWith('kind-')), word: i.querySelector('.kind-label')?.textContent,
        icon: !!i.querySelector('i.mdi'), colour: getComputedStyle(i).borderLeftColor,
      })));
      for (const k of kinds) assert.ok(k.kind && k.word && k.icon, JSON.stringify(k));
      const colours = new Map(kinds.map((k) => [k.kind, k.colour]));
      assert.equal(new Set(colours.values()).size, colours.size, `one colour per kind: ${JSON.stringify([...colours])}`);
      // The dates in the one form of the front end.
      for (const date of await page.locator('#overview .smlm').allInnerTexts()) assert.match(date, /^\d{4}-\d\d-\d\d( \d\d:\d\d)?$/);

      // Page by page: every entry comes on the screen within a minute.
      const all = await items.evaluateAll((list) => list.map((i) => i.textContent.trim()));
      const pagesCount = Number(await page.locator('#overview').getAttribute('data-pages') || 1);
      assert.ok(pagesCount * PAGE_S <= 60, `${all.length} entries on ${pagesCount} pages`);
      const seen = new Set();
      const started = Date.now();
      for (let p = 0; p < pagesCount; p++) {
        const now = await page.locator('#overview').getAttribute('data-page');
        (await onScreen(page)).forEach((t) => seen.add(t));
        if (p === 0) await pages.shot(page, name);
        if (p + 1 < pagesCount) {
          await page.waitForFunction((before) => document.querySelector('#overview').dataset.page !== before, now,
            { timeout: (PAGE_S + 5) * 1000 });
        }
      }
      assert.ok(Date.now() - started <= 60000);
      assert.deepEqual(all.filter((t) => !seen.has(t)), [], `${address}: entries never on screen`);
      if (pagesCount > 1) assert.match(await page.locator('.pager').innerText(), /^Strona \d+ z \d+$/);
      assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight), true, 'no scrolling');
      await page.finish();
    }
  });

  test('the wall screen tells the time, and a long title takes a few lines, not a column', async () => {
    const failure = (await plant.call('get_crr_ev')).find((r) => r.r10 === 0);
    const long = `Wyciek ${'oleju hydraulicznego spod osłony wrzeciona '.repeat(12)}`.slice(0, 500);
    await plant.write('ev_command', { q0: failure.r0, q10: 1, q11: failure.r10, q12: failure.r12, q20: long, q21: '' });
    const page = await pages.openPage(browser, plant, WALL);
    await page.goto(`${plant.url}/#/tablica?ekran=pelny`);
    const entry = page.locator('#overview .smlitem').filter({ hasText: long.slice(0, 40) });
    await entry.waitFor({ state: 'attached' });
    const title = entry.locator('.sml-title');
    assert.equal(await title.getAttribute('title'), long);
    const { lines, clipped } = await title.evaluate((t) => ({
      lines: Math.round(t.clientHeight / parseFloat(getComputedStyle(t).lineHeight)), clipped: t.scrollHeight > t.clientHeight,
    }));
    assert.ok(clipped && lines <= 3, `${lines} lines, clipped: ${clipped}`);
    // The browser's time, read before and after the clock (a minute may turn in between).
    const time = () => page.evaluate(() => new Date().toTimeString().slice(0, 5));
    const before = await time();
    const clock = await page.locator('.clock').innerText();
    const later = await time();
    assert.ok([before, later].includes(clock), `${clock} between ${before} and ${later}`);
    await page.finish();
  });
});
