// Every screen of the front end checked by axe-core in Debian's Chromium, on a phone (390 px)
// and a desk (1366 px), the wall screen dark and the board in a dark browser: no serious or
// critical violation; on the phone, every target large enough for a gloved finger. axe is injected as a script, which the page's own policy would refuse:
// these contexts alone bypass it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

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

// The serious and critical violations on the page as it is now, one line each.
async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

// What a gloved finger cannot hit: each visible control (button, field, link of the bar, of a
// list or styled as a button) smaller than 48 × 48 px, and each select whose chosen words do not
// fit in it, one line each.
const TARGET_PX = 48;
async function smallTargets(page) {
  return page.evaluate((least) => {
    const found = [];
    const name = (n) => `${n.tagName.toLowerCase()}${n.name ? `[name=${n.name}]` : ''} „${(n.innerText || n.value || '').trim().slice(0, 30)}”`;
    for (const n of document.querySelectorAll('button, .button, .link, input:not([type=hidden]), select, textarea, summary, #top a, li a, .back')) {
      // An event's title link covers its whole row.
      const box = (n.classList.contains('event-open') ? n.closest('li') : n).getBoundingClientRect();
      if (!n.checkVisibility() || n.closest('[aria-hidden=true]') || n.classList.contains('skip-link')) continue;
      if (box.width < least - 0.5 || box.height < least - 0.5) found.push(`${name(n)}: ${Math.round(box.width)} × ${Math.round(box.height)}`);
    }
    const ruler = document.createElement('canvas').getContext('2d');
    for (const s of document.querySelectorAll('select')) {
      if (!s.checkVisibility()) continue;
      const style = getComputedStyle(s);
      ruler.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      // The arrow takes about a line's height of the box.
      const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - parseFloat(style.fontSize) * 1.25;
      const words = s.selectedOptions[0]?.textContent || '';
      if (ruler.measureText(words).width > room) found.push(`${name(s)} cut: „${words}” in ${Math.round(room)} px`);
    }
    return found;
  }, TARGET_PX);
}

async function settled(page) {
  await page.waitForFunction(() => !document.querySelector('main .loading') && document.querySelector('main h1'));
}

describe('accessibility of every screen', () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 1366, height: 900 }]) {
    test(`no serious or critical axe violation at ${viewport.width} px`, async () => {
      const page = await pages.openPage(browser, plant, viewport, { bypassCSP: true });
      const problems = [];
      const phone = viewport.width < 600;
      const check = async (what) => {
        await settled(page);
        for (const v of await violations(page)) problems.push(`${what}: ${v}`);
        // Made for gloves: on a phone every target is large enough, and no chooser cuts its words.
        if (phone && !what.includes('ekran=pelny')) for (const t of await smallTargets(page)) problems.push(`${what}: ${t}`);
      };
      await page.goto(`${plant.url}/`);
      await page.locator('input[name=secret]').waitFor();
      await check('login');
      await page.locator('input[name=secret]').fill('1234');
      await page.getByRole('button', { name: 'Zaloguj' }).click();
      await page.locator('#event-list > li').first().waitFor();
      const event = (await plant.call('get_crr_ev')).find((r) => r.r10 === 0);
      const request = (await plant.call('get_crr_ev')).find((r) => r.r10 === 3);
      const inspection = (await plant.call('get_insp_list'))[0];
      const meter = (await plant.call('get_asset_list_count'))[0];
      for (const hash of ['#/zdarzenia?lista=biezace', '#/zdarzenia?lista=zamkniete', '#/zdarzenia?lista=planowane&szukaj=a',
        `#/zdarzenie/${event.r0}`, `#/zdarzenie/${request.r0}`, '#/zglos', '#/maszyny', '#/maszyny?widok=wszystkie',
        '#/przeglady', `#/przeglad/${inspection.r0}`, '#/tablica', '#/tablica?widok=plan', '#/tablica?ekran=pelny',
        '#/tablica?ekran=pelny&motyw=jasny', '#/wskazniki?okres=365', '#/nieznane']) {
        await page.evaluate((h) => { window.location.hash = h; }, hash);
        await page.waitForFunction((h) => window.location.hash.startsWith(h.split('?')[0]), hash);
        if (hash.startsWith('#/tablica')) await page.locator('#overview .smlitem').first().waitFor();
        if (hash.startsWith('#/wskazniki')) await page.locator('[data-chart="terminowosc"]').waitFor();
        await check(hash);
      }
      // The checks a user meets: a meter reading out of line, an edit that met another.
      await page.evaluate(() => { window.location.hash = '#/maszyny'; });
      const card = page.locator(`#meter-list > li[data-id="${meter.r0}"]`);
      await card.locator('input[name=reading]').fill('1');
      await card.getByRole('button', { name: 'Zapisz odczyt' }).click();
      await card.locator('.confirm').waitFor();
      await check('the meter check');
      await page.evaluate((id) => { window.location.hash = `#/zdarzenie/${id}`; }, event.r0);
      await page.locator('input[name=title]').waitFor();
      const now = await plant.call('get_aev_info', { q1: event.r0 });
      await plant.write('ev_command', { q0: now.r0, q10: 1, q11: now.r10, q12: now.r12, q20: `Zmieniony gdzie indziej (${viewport.width})`, q21: '' });
      await page.locator('input[name=title]').fill('Mój');
      await page.getByRole('button', { name: 'Zapisz', exact: true }).click();
      await page.locator('.conflict').waitFor();
      await check('the edit that met another');
      await page.context().close();
      assert.deepEqual(problems, []);
    });
  }

  test('no serious or critical axe violation on the board in a dark browser', async () => {
    const page = await pages.openPage(browser, plant, { width: 1366, height: 900 }, { bypassCSP: true, colorScheme: 'dark' });
    const problems = [];
    for (const hash of ['#/tablica', '#/tablica?widok=plan', '#/tablica?ekran=pelny']) {
      await pages.route(page, `${plant.url}/${hash}`);
      await page.locator('#overview .smlitem').first().waitFor();
      for (const v of await violations(page)) problems.push(`${hash}: ${v}`);
    }
    await page.context().close();
    assert.deepEqual(problems, []);
  });
});
