// The "Wskaźniki" screen in Debian's Chromium against a demo plant served by the real server: at
// 390 and 1366 px every chart is drawn with its table, the bars stand for the table's rows and
// the numbers are the server's, nothing runs wider than a phone, a department narrows it through
// the address, and a table's CSV file holds its rows with a byte order mark; a machine's page
// draws its readings and leads to the machine's own figures; the screen prints on one A4 page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

const WIDE = { width: 1366, height: 900 };
const CHARTS = ['pareto', 'awarie-maszyn', 'zaleglosci', 'terminowosc'];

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

// The cells of one CSV line: semicolons between, a quoted cell's doubled quotes as one.
function cells(line) {
  return [...line.matchAll(/(?:^|;)(?:"((?:[^"]|"")*)"|([^;]*))/g)].map((m) => (m[1] !== undefined ? m[1].replace(/""/g, '"') : m[2]));
}

async function ask(command, args) {
  return (await fetch(`${plant.url}/x/${command}?${encodeURIComponent(JSON.stringify(args))}`)).json();
}

async function openFigures(viewport, hash = '#/wskazniki?okres=365') {
  const page = await pages.openPage(browser, plant, viewport);
  await pages.loginAs(page, plant, '1234', 'Kowalski Jan');
  await page.getByRole('link', { name: 'Wskaźniki' }).click();
  await page.getByRole('heading', { level: 1, name: 'Wskaźniki' }).waitFor();
  if (hash !== '#/wskazniki') await pages.route(page, `${plant.url}/${hash}`, 'get_figures');
  await page.locator('[data-chart="terminowosc"]').waitFor();
  return page;
}

describe('figures screen', () => {
  for (const [name, viewport] of [['phone', pages.PHONE], ['desk', WIDE]]) {
    test(`shows every chart with its table at ${viewport.width} px`, async () => {
      const page = await openFigures(viewport);
      for (const chart of CHARTS) {
        const block = page.locator(`[data-chart="${chart}"]`);
        await block.locator('svg[role=img]').waitFor();
        assert.ok(await block.locator('svg[role=img]').getAttribute('aria-label'), chart);
        assert.ok(await block.locator('table tbody tr').count() > 0, chart);
        assert.ok(await block.getByRole('button', { name: 'Pobierz CSV' }).isVisible(), chart);
      }
      // The Pareto's bars are the table's rows, in its order, with the server's hours.
      const answer = await ask('get_figures_machines', { days: 365, by: 'downtime', limit: 10 });
      const pareto = page.locator('[data-chart="pareto"]');
      assert.equal(await pareto.locator('svg rect[stroke-width="0.5"]').count(), answer.machines.filter((m) => m.downtime_hours > 0).length);
      const rows = pareto.locator('tbody tr');
      assert.equal(await rows.count(), answer.machines.length);
      assert.match(await rows.first().locator('th').innerText(), new RegExp(answer.machines[0].symbol));
      assert.equal(await rows.first().locator('td').first().innerText(),
        answer.machines[0].downtime_hours.toLocaleString('pl-PL', { maximumFractionDigits: 2 }));
      const figures = await ask('get_figures', { days: 365 });
      assert.equal(await page.locator('.figure .value').first().innerText(), figures.failures.count.toLocaleString('pl-PL'));
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= viewport.width, `the page is ${width} px wide`);
      await pages.shot(page, `figures-${name}`);
      await page.finish();
    });
  }

  test('a department narrows the figures through the address', async () => {
    const page = await openFigures(WIDE);
    const dept = page.locator('select[name=dept]');
    const value = await dept.locator('option').nth(1).getAttribute('value');
    await dept.selectOption(value);
    await page.waitForURL(new RegExp(`dzial=${value}`));
    await page.locator('[data-chart="terminowosc"]').waitFor();
    const answer = await ask('get_figures', { days: 365, department: Number(value) });
    await page.locator('.figure .value').first().filter({ hasText: new RegExp(`^${answer.failures.count}$`) }).waitFor();
    assert.match(page.url(), /okres=365/);
    await page.finish();
  });

  test('prints on one A4 page with every chart', async () => {
    const page = await openFigures(WIDE);
    await page.emulateMedia({ media: 'print' });
    for (const chart of CHARTS) assert.ok(await page.locator(`[data-chart="${chart}"] svg`).isVisible(), chart);
    assert.equal(await page.locator('#top').isVisible(), false, 'the bar is not printed');
    const pdf = await page.pdf({ format: 'A4', printBackground: true, preferCSSPageSize: true });
    const count = (pdf.toString('latin1').match(/\/Type\s*\/Page(?!s)/g) || []).length;
    assert.equal(count, 1, `the figures print on ${count} pages`);
    writeFileSync(join(pages.shots, 'figures-print.pdf'), pdf);
    await page.finish();
  });

  test("a machine's page draws its readings and leads to its own figures", async () => {
    const page = await pages.openPage(browser, plant, pages.PHONE);
    await pages.loginAs(page, plant, '1234', 'Kowalski Jan');
    await page.goto(`${plant.url}/#/maszyna/4`);
    const chart = page.locator('.readings-figure svg[role=img]');
    await chart.waitFor();
    const readings = await page.locator('table.readings tbody tr').count();
    assert.equal(await chart.locator('circle').count(), readings, 'a point for each row of the table');
    await page.getByRole('link', { name: 'Wskaźniki' }).last().click();
    await page.waitForURL(/#\/wskazniki\?okres=365&maszyna=4$/);
    await page.locator('[data-chart="terminowosc"]').waitFor();
    const answer = await ask('get_figures', { days: 365, machine: 4 });
    assert.equal(await page.locator('.figure .value').first().innerText(), String(answer.failures.count));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= pages.PHONE.width, `the page is ${width} px wide`);
    await page.finish();
  });

  test("a table's CSV file holds its header and rows, UTF-8 with a byte order mark", async () => {
    const page = await openFigures(WIDE);
    const block = page.locator('[data-chart="pareto"]');
    const [download] = await Promise.all([page.waitForEvent('download'), block.getByRole('button', { name: 'Pobierz CSV' }).click()]);
    assert.equal(download.suggestedFilename(), 'przestoje.csv');
    const bytes = await readFile(await download.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = bytes.toString('utf8').slice(1).split('\r\n').filter(Boolean);
    assert.equal(lines[0], 'Maszyna;Przestój [h];Udział [%];Narastająco [%];Awarie');
    const rows = await block.locator('tbody tr').count();
    assert.equal(lines.length, rows + 1);
    const first = cells(lines[1]);
    assert.equal(first[0], await block.locator('tbody tr th').first().innerText());
    assert.equal(first[1], (await block.locator('tbody tr td').first().innerText()).replace(/\s/g, ''));
    await page.finish();
  });
});
