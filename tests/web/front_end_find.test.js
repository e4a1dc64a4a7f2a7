// The front end as a supervisor, a technician and a keyboard user work with it, in Debian's
// Chromium against a demo plant served by the real server: search and sort, the machine picker,
// the list's address and the way back to it, the check of a meter reading, an edit that meets a
// change made meanwhile, the heading that takes the focus, the skip link, malformed addresses,
// and an event printed on one A4 sheet.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

const { PHONE, DESK } = pages;

let plant;
let browser;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'zentavo-web-find-'));
  plant = await startPlant();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await plant?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const openPage = (viewport = PHONE) => pages.openPage(browser, plant, viewport);
const loginAs = (page, secret, name) => pages.loginAs(page, plant, secret, name);
const shownIds = (page) => page.$$eval('#event-list > li', (items) => items.map((li) => Number(li.dataset.id)));
// The way the front end searches: lower case, without the marks of the letters.
const plain = (text) => text.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/ł/g, 'l');
const lines = (text) => String(text).replace(/<br\s*\/?>/gi, '\n');

describe('finding and trusting what the front end shows', () => {
  test('searches the list by number, title and machine, and sorts it', async () => {
    const page = await openPage(DESK);
    await loginAs(page, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    const rows = await plant.call('get_crr_ev');
    const search = page.locator('input[name=search]');
    const withTitle = rows.find((r) => /[ąćęłńóśźż]/i.test(r.r20) && !r.r20.includes('<br>'));
    for (const [typed, expected] of [
      ['FRZ-10', rows.filter((r) => r.r42 === 'FRZ-10')],
      [String(rows[3].r0), rows.filter((r) => `${r.r0} ${r.r20} ${r.r42} ${r.r41}`.includes(String(rows[3].r0)))],
      [plain(withTitle.r20.split(' ').slice(0, 2).join(' ')), rows.filter((r) => plain(`${r.r20}`).includes(plain(withTitle.r20.split(' ').slice(0, 2).join(' '))))],
      [plain(rows[0].r41).split(' ')[0], rows.filter((r) => plain(`${r.r0} ${r.r20} ${r.r42} ${r.r41}`).includes(plain(rows[0].r41).split(' ')[0]))],
    ]) {
      await search.fill(typed);
      await page.waitForFunction((n) => document.querySelectorAll('#event-list > li').length === n, expected.length);
      assert.deepEqual((await shownIds(page)).sort(), expected.map((r) => r.r0).sort(), typed);
      assert.match(page.url(), new RegExp(`szukaj=${encodeURIComponent(typed).replace(/%20/g, '\\+')}`));
      assert.equal(await page.evaluate(() => document.activeElement.name), 'search', 'the field keeps the focus');
    }
    await search.fill('nie ma takiego zdarzenia xyz');
    await page.getByText('Nic nie pasuje do „nie ma takiego zdarzenia xyz”.').waitFor();
    await search.fill('');

    for (const [sort, order] of [
      ['stare', [...rows].sort((a, b) => Number(a.r33) - Number(b.r33))],
      ['nowe', [...rows].sort((a, b) => Number(b.r33) - Number(a.r33))],
      ['maszyna', [...rows].sort((a, b) => a.r42.localeCompare(b.r42, 'pl') || Number(b.r33) - Number(a.r33))],
    ]) {
      await page.locator('select[name=sort]').selectOption(sort);
      await page.waitForFunction((first) => document.querySelector('#event-list > li')?.dataset.id === String(first), order[0].r0);
      assert.deepEqual((await shownIds(page)).map(String), order.map((r) => String(r.r0)), sort);
      assert.match(page.url(), new RegExp(`sort=${sort}`));
    }
    // Every state says what it is in words and by its kind's icon, not by colour alone.
    const badges = await page.$$eval('#event-list .badge.state', (all) => all.map((b) => ({
      kind: [...b.classList].find((c) => c.startsWith('state-')), text: b.innerText.trim(), icon: !!b.querySelector('.mdi'),
    })));
    assert.ok(new Set(badges.map((b) => b.kind)).size >= 3, JSON.stringify(badges));
    for (const b of badges) assert.ok(b.icon && b.text.length > 2, JSON.stringify(b));
    // One date form: no seconds, no weekday.
    for (const text of await page.$$eval('.event-times', (all) => all.map((t) => t.innerText))) {
      assert.doesNotMatch(text, /\(\w+\)|\d\d:\d\d:\d\d/, text);
    }
    await pages.shot(page, 'events-search');
    await page.finish();
  });

  test('puts open failures first, by weight and age, and shows three events on a phone\'s first screen', async () => {
    const page = await openPage(PHONE);
    await loginAs(page, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    const rows = await plant.call('get_crr_ev');
    // Open failures (the gravest, a safety one first at the same weight, then the one waiting
    // longest), then jobs, notes and requests, each oldest first; a fixed failure last.
    const failure = (r) => [0, 4].includes(r.r10);
    const rank = (r) => (failure(r) && r.r12 !== 8 ? 0 : { 1: 1, 5: 1, 2: 2, 3: 3 }[r.r10] ?? 4);
    const expected = [...rows].sort((a, b) => rank(a) - rank(b) || (failure(b) ? b.r13 : 0) - (failure(a) ? a.r13 : 0)
      || (b.r10 === 4) - (a.r10 === 4) || Number(a.r33) - Number(b.r33)).map((r) => r.r0);
    assert.ok(rows.some((r) => r.r10 === 3) && rows.some((r) => rank(r) === 0), 'the plant has requests and open failures');
    assert.deepEqual(await shownIds(page), expected);
    assert.equal(await page.locator('select[name=sort] option').first().textContent(), 'Pilność: awarie najpierw');
    // The closed and planned lists keep the server's order (by end, by date).
    for (const [list, command] of [['zamkniete', 'get_old_ev'], ['planowane', 'get_npm_ev']]) {
      await pages.route(page, `${plant.url}/#/zdarzenia?lista=${list}`, command);
      await page.locator('#event-list > li').first().waitFor();
      const args = list === 'planowane' ? { q3: true } : {};
      assert.deepEqual(await shownIds(page), (await plant.call(command, args)).map((r) => r.r0), list);
    }

    // At 390 × 844 the bar, the tabs, the search and the folded filters leave room for three
    // events, the third one's title included.
    await pages.route(page, `${plant.url}/#/zdarzenia`, 'get_crr_ev');
    await page.locator('#event-list > li').nth(2).waitFor();
    const third = await page.locator('#event-list > li').nth(2).locator('.event-title').boundingBox();
    assert.ok(third.y + third.height <= PHONE.height, `the third event's title ends at ${third.y + third.height} px`);
    const fold = page.locator('details.fold');
    assert.equal(await fold.getAttribute('open'), null, 'the filters are folded');
    assert.equal(await page.locator('select[name=dept]').isVisible(), false);
    await fold.locator('summary').click();
    await page.locator('select[name=dept]').selectOption({ label: 'Narzędziownia' });
    await page.waitForURL(/dzial=/);
    await page.locator('#event-list > li, .list-box .empty').first().waitFor();
    // Set, they stay open after a reload, and the folded line names them.
    await page.reload();
    await page.locator('select[name=dept]').waitFor();
    assert.notEqual(await fold.getAttribute('open'), null);
    assert.equal(await fold.locator('summary').textContent(), 'Filtry: Narzędziownia');
    await page.finish();
  });

  test('Back and a reload return to the same tab and the same row of the list', async () => {
    const page = await openPage(PHONE);
    await loginAs(page, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    await page.getByRole('button', { name: 'Zamknięte (30 dni)' }).click();
    await page.waitForURL(/lista=zamkniete/);
    const row = page.locator('#event-list > li').nth(14);
    await row.waitFor();
    // Row 15 at the top of the screen, and the place kept in the history.
    await row.evaluate((n) => n.scrollIntoView({ block: 'start' }));
    await page.waitForFunction(() => window.history.state?.scroll > 0);
    const id = await row.getAttribute('data-id');
    const top = (await row.boundingBox()).y;
    await row.locator('.event-title').click();
    await page.locator('.event-detail').waitFor();
    const at = async (what) => {
      const back = page.locator(`#event-list > li[data-id="${id}"]`);
      await back.waitFor();
      const y = (await back.boundingBox()).y;
      assert.ok(Math.abs(y - top) <= 2, `${what}: row 15 at ${y} px, was at ${top} px`);
    };
    for (const [what, step] of [['Back from the event', () => page.goBack()], ['a reload', () => page.reload()]]) {
      await step();
      await at(what);
    }
    // The tab was a step of its own: Back again is the current list, at its top.
    await page.goBack();
    await page.waitForURL((url) => !url.hash.includes('lista=zamkniete'));
    await page.locator('#event-list > li').first().waitFor();
    assert.equal(await page.getByRole('button', { name: 'Bieżące' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    await page.finish();
  });

  test('keeps the list\'s tab, filters and search in the address and returns to them from an event', async () => {
    const page = await openPage(DESK);
    await loginAs(page, '1234', 'Kowalski Jan');
    await pages.route(page, `${plant.url}/#/zdarzenia?lista=zamkniete`, 'get_old_ev');
    await page.locator('#event-list > li').first().waitFor();
    // Arrow keys through the departments: only where the user stops is fetched, and the
    // select keeps the focus.
    const asked = [];
    page.on('request', (r) => { if (r.url().includes('/x/get_old_ev')) asked.push(decodeURIComponent(r.url())); });
    const dept = page.locator('select[name=dept]');
    await dept.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    await page.waitForURL(/dzial=3/);
    await page.waitForFunction(() => !document.querySelector('#event-list') || document.querySelectorAll('#event-list > li').length >= 0);
    await page.waitForTimeout(1000);
    assert.equal(asked.length, 1, asked.join('\n'));
    assert.match(asked[0], /"q1":3/);
    assert.equal(await page.evaluate(() => document.activeElement.name), 'dept');
    const closed = await plant.call('get_old_ev', { q1: 3 });
    assert.ok(closed.length > 0, 'the paint shop has closed events');
    await page.waitForFunction((n) => document.querySelectorAll('#event-list > li').length === n, closed.length);

    await page.locator('input[name=search]').fill(closed[0].r42);
    await page.waitForURL(/szukaj=/);
    const listAddress = new URL(page.url()).hash;
    assert.match(listAddress, /lista=zamkniete&dzial=3&szukaj=/);
    await page.locator('#event-list > li a').first().click();
    await page.locator('.event-detail').waitFor();
    await page.getByRole('link', { name: 'Lista zdarzeń' }).click();
    await page.locator('#event-list > li').first().waitFor();
    assert.equal(new URL(page.url()).hash, listAddress);
    assert.equal(await page.getByRole('button', { name: 'Zamknięte (30 dni)' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('select[name=dept]').inputValue(), '3');
    assert.equal(await page.locator('input[name=search]').inputValue(), closed[0].r42);
    // A reload brings the same list.
    await page.reload();
    await page.locator('#event-list > li').first().waitFor();
    assert.equal(await page.locator('input[name=search]').inputValue(), closed[0].r42);
    // The closed list explains the acknowledgements in words on the screen.
    assert.match(await page.locator('.legend').innerText(), /P i F to dwa potwierdzenia/);
    assert.match((await page.locator('#event-list .flags').first().innerText()).replace(/\s+/g, ' '),
      /Potwierdzenia: P (✓ potwierdzone|– brak) F (✓ potwierdzone|– brak)/);
    await page.finish();
  });

  test('keeps an address chosen while the list before it was still arriving', async () => {
    const page = await openPage(DESK);
    await loginAs(page, '1234', 'Kowalski Jan');
    await page.locator('#event-list > li').first().waitFor();
    // The current list's answer lands after the user went to the closed list, before that hash
    // change is handled: the list keeps its address as it does after every load, and must not
    // write it over the one chosen.
    const closedList = '#/zdarzenia?lista=zamkniete';
    await page.evaluate(async (hash) => {
      const { keepHash } = await import(new URL('route.js', document.querySelector('script[type=module]').src).href);
      window.location.hash = hash;
      keepHash('#/zdarzenia?lista=biezace');
    }, closedList);
    await page.getByRole('button', { name: 'Zamknięte (30 dni)', pressed: true }).waitFor();
    assert.equal(new URL(page.url()).hash, closedList);
    await page.finish();
  });

  test('marks overdue planned work, its due date and the severity of failures', async () => {
    const page = await openPage(DESK);
    await loginAs(page, '1234', 'Kowalski Jan');
    const planned = await plant.call('get_npm_ev', { q3: true });
    // Days from today to each date, counted on the calendar (the browser's clock is this one).
    const now = new Date();
    const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
    const daysTo = (r) => {
      const [y, m, d] = r.r30.slice(0, 10).split('-').map(Number);
      return Math.round((Date.UTC(y, m - 1, d) - today) / 86400000);
    };
    const late = planned.filter((r) => daysTo(r) < 0);
    assert.ok(late.length > 0);
    await pages.route(page, `${plant.url}/#/zdarzenia?lista=planowane`, 'get_npm_ev');
    await page.locator('#event-list > li').first().waitFor();
    const marked = await page.$$eval('#event-list > li.overdue', (all) => all.map((li) => Number(li.dataset.id)));
    assert.deepEqual(marked.sort(), late.map((r) => r.r0).sort());
    // Yesterday is one day ago, tomorrow one day ahead.
    const words = { '-1': 'wczoraj', 0: 'dziś', 1: 'jutro' };
    for (const r of planned) {
      const days = daysTo(r);
      const said = words[days] ?? (days > 0 ? `za ${days} dni` : `${-days} dni temu`);
      assert.match(await page.locator(`#event-list > li[data-id="${r.r0}"] .event-times`).innerText(),
        new RegExp(`Termin: ${r.r30.slice(0, 10)} \\(${said}\\)`), `${r.r0}: ${r.r30} (server: ${r.r34})`);
    }
    assert.match(await page.locator('#event-list > li.overdue').first().innerText(), /po terminie/);
    // A planned item's page calls its date a due date.
    await page.goto(`${plant.url}/#/zdarzenie/${late[0].r0}`);
    assert.match(await page.locator('#event-course').innerText(), /^Termin \d{4}-\d\d-\d\d/);

    const failure = (await plant.call('get_crr_ev')).find((r) => r.r10 === 0 && r.r13 >= 1);
    await page.goto(`${plant.url}/#/zdarzenia`);
    assert.match(await page.locator(`#event-list > li[data-id="${failure.r0}"] .severity`).innerText(), /waga: (średnia|poważna|krytyczna)/);

    // Inspections: overdue in words, never the server's [pt].
    await page.goto(`${plant.url}/#/przeglady`);
    await page.locator('#inspection-list > li').first().waitFor();
    const inspections = await plant.call('get_insp_list');
    const overdue = inspections.find((r) => r.r5.includes('[pt]'));
    assert.match(await page.locator(`#inspection-list > li[data-id="${overdue.r0}"]`).innerText(), /Termin: \d{4}-\d\d-\d\d\s*zaległy/);
    await page.goto(`${plant.url}/#/przeglad/${overdue.r0}`);
    await page.getByRole('heading', { name: 'Instrukcja' }).waitFor();
    const text = await page.locator('main').innerText();
    assert.doesNotMatch(text, /\[pt\]/);
    assert.match(text, /zaległy/);
    await page.finish();
  });

  test('picks a machine by typing and leads to the new report', async () => {
    const page = await openPage();
    await loginAs(page, 'mechanik', 'Wiśniewski Piotr');
    await page.goto(`${plant.url}/#/zglos`);
    const picker = page.locator('input[name=machine]');
    const picked = page.locator('#machine-picked');
    const machines = await plant.call('get_asset_list');
    const label = (m) => `[${m.r1}] ${m.r2}`;
    const many = machines.filter((m) => plain(label(m)).includes('sprezarka'));
    assert.ok(many.length >= 2);
    for (const [typed, words] of [
      ['', new RegExp(`jedną z ${machines.length} maszyn`)],
      ['sprezarka', new RegExp(`Pasują ${many.length} maszyny|Pasuje ${many.length} maszyn`)],
      ['sprezarka SS-37', /Wybrano: \[SPR-01\]/],
      ['zzz', /Żadna maszyna nie pasuje/],
    ]) {
      await picker.fill(typed);
      await picked.filter({ hasText: words }).waitFor();
    }
    // The suggestions are every machine, for the browser to narrow and the keyboard to choose.
    assert.equal(await page.locator('#machine-options option').count(), machines.length);
    assert.equal(await picker.getAttribute('list'), 'machine-options');
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'Wybierz maszynę z listy.' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.name), 'machine');

    // Typed with the keyboard and chosen by its full name.
    const target = machines.find((m) => m.r1 === 'PRA-02') || machines[machines.length - 1];
    await picker.fill('');
    await picker.pressSequentially(target.r1);
    await picker.press('Tab');
    assert.equal(await picker.inputValue(), label(target));
    await page.locator('input[name=title]').fill('Stuk w układzie napędowym');
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    const fresh = page.locator('#event-list > li.fresh');
    await fresh.waitFor();
    assert.match(await fresh.innerText(), /Stuk w układzie napędowym/);
    const box = await fresh.boundingBox();
    assert.ok(box.y >= 0 && box.y + Math.min(box.height, 100) <= PHONE.height, `the new failure is in view (${box.y})`);
    const id = await fresh.getAttribute('data-id');
    const notice = page.getByRole('status').filter({ hasText: `nr ${id}` });
    assert.match(await notice.innerText(), /Zgłoszono: awaria nr \d+ „Stuk w układzie napędowym”/);
    // The notice stays in view, and the new event is the list's first row, under it.
    const told = await notice.boundingBox();
    assert.ok(told.y >= 0 && told.y + told.height <= PHONE.height, `the notice is in view (${told.y})`);
    assert.equal(await page.locator('#event-list > li').first().getAttribute('data-id'), id);
    await pages.shot(page, 'report-done');
    await notice.getByRole('link', { name: 'Otwórz je' }).click();
    await page.getByRole('heading', { name: 'Stuk w układzie napędowym' }).waitFor();
    const stored = await plant.call('get_aev_info', { q1: Number(id) });
    assert.equal(stored.r40, target.r0);
    await page.finish();
  });

  test('asks before saving a meter reading lower than the last one or far above it', async () => {
    const page = await openPage();
    await loginAs(page, '4567', 'Wójcik Tomasz');
    const meters = await plant.call('get_asset_list_count');
    const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
    await page.goto(`${plant.url}/#/maszyny`);
    await page.locator('#meter-list > li').first().waitFor();
    for (const [i, reading, question] of [
      [0, 5, /jest niższy niż ostatni/],
      [1, meters[1].r4 + 500000, /jest o .* wyższy niż ostatni/],
      [2, meters[2].r4 + 25, null],
    ]) {
      const row = meters[i];
      const card = page.locator(`#meter-list > li[data-id="${row.r0}"]`);
      assert.equal(await card.locator('.meter-value').innerText(), grouped(row.r4));
      await card.locator('input[name=reading]').fill(String(reading));
      await card.getByRole('button', { name: 'Zapisz odczyt' }).click();
      if (question) {
        const ask = card.locator('.confirm');
        await ask.waitFor();
        assert.match(await ask.innerText(), question);
        assert.match(await ask.innerText(), new RegExp(grouped(row.r4)));
        const now = (await plant.call('get_asset_list_count')).find((m) => m.r0 === row.r0);
        assert.equal(now.r4, row.r4, 'nothing is saved before the user confirms');
        // "Popraw" leaves the reading to be corrected; confirming saves it.
        await ask.getByRole('button', { name: 'Popraw' }).click();
        assert.equal(await ask.isVisible(), false);
        await card.getByRole('button', { name: 'Zapisz odczyt' }).click();
        await card.getByRole('button', { name: `Tak, zapisz ${grouped(reading)}` }).click();
      }
      const step = reading - row.r4;
      await page.getByText(`Zapisano odczyt ${grouped(reading)} dla ${row.r1} (poprzedni ${grouped(row.r4)}, ${step < 0 ? '−' : '+'}${grouped(Math.abs(step))}).`).waitFor();
      assert.equal((await plant.call('get_asset_list_count')).find((m) => m.r0 === row.r0).r4, reading);
      await page.locator(`#meter-list > li.fresh[data-id="${row.r0}"]`).waitFor();
    }
    await page.finish();
  });

  test('shows both versions when the title or description changed meanwhile, and never undoes it', async () => {
    const page = await openPage(DESK);
    page.expected.push('status of 409');  // the server's refusal, which the page shows as both versions
    await loginAs(page, '1234', 'Kowalski Jan');
    const failure = (await plant.call('get_crr_ev')).find((r) => r.r10 === 0 && r.r12 > 0 && r.r12 < 8);
    const open = async () => {
      await page.goto(`${plant.url}/#/zdarzenie/${failure.r0}?x=${Date.now()}`);
      await page.locator('input[name=title]').waitFor();
    };
    // Another user changes the event, as the mobile application would, after the page loaded it.
    const changeMeanwhile = async (change) => {
      const now = await plant.call('get_aev_info', { q1: failure.r0 });
      await plant.write('ev_command', {
        q0: now.r0, q10: 1, q11: now.r10, q12: now.r12, q20: lines(now.r20), q21: lines(now.r21), ...change,
      });
    };
    const stored = () => plant.call('get_aev_info', { q1: failure.r0 });

    // Saving my version after seeing both.
    await open();
    await changeMeanwhile({ q20: 'Tytuł zmieniony w międzyczasie' });
    await page.locator('input[name=title]').fill('Mój tytuł');
    await page.getByRole('button', { name: 'Zapisz', exact: true }).click();
    const conflict = page.locator('.conflict');
    await conflict.waitFor();
    const version = (heading) => conflict.locator('.version').filter({ hasText: heading }).innerText();
    assert.match(await version('Zapisane teraz'), /Tytuł: Tytuł zmieniony w międzyczasie/);
    assert.match(await version('Twoja zmiana'), /Tytuł: Mój tytuł/);
    assert.equal((await stored()).r20, 'Tytuł zmieniony w międzyczasie', 'nothing written before the user chose');
    await pages.shot(page, 'event-conflict');
    await conflict.getByRole('button', { name: 'Zapisz moją zmianę' }).click();
    await page.getByText('Zapisano tytuł i opis.').waitFor();
    assert.equal((await stored()).r20, 'Mój tytuł');

    // Taking the stored version instead.
    await open();
    await changeMeanwhile({ q21: 'Opis od kogoś innego\ndruga linia' });
    await page.locator('input[name=title]').fill('Jeszcze inny tytuł');
    await page.getByRole('button', { name: 'Zapisz', exact: true }).click();
    await conflict.getByRole('button', { name: 'Porzuć moją zmianę' }).click();
    await page.getByText('Twoją zmianę porzucono.').waitFor();
    assert.equal(await page.locator('input[name=title]').inputValue(), 'Mój tytuł');
    assert.equal(await page.locator('textarea[name=description]').inputValue(), 'Opis od kogoś innego\ndruga linia');
    assert.equal((await stored()).r20, 'Mój tytuł');

    // A state move and a photo keep what others wrote meanwhile; the photo's line goes below
    // the description as stored now.
    await open();
    await changeMeanwhile({ q20: 'Tytuł z aplikacji', q21: 'Opis z aplikacji' });
    await page.locator('select[name=state]').selectOption(String(failure.r12 === 7 ? 6 : 7));
    await page.getByRole('button', { name: 'Zmień stan' }).click();
    await page.getByText(/Zapisano nowy stan/).waitFor();
    assert.equal((await stored()).r20, 'Tytuł z aplikacji');
    await changeMeanwhile({ q21: 'Opis z aplikacji, poprawiony' });
    const file = join(scratch, 'foto.jpg');
    writeFileSync(file, Buffer.from(await (await fetch(`${plant.url}/x/zel_fotobase?idf=1`)).arrayBuffer()));
    await page.locator('input[name=photo]').setInputFiles(file);
    await page.getByRole('button', { name: 'Wyślij zdjęcie' }).click();
    const key = (await page.getByText(/Dołączono zdjęcie \(nr \d+\)/).innerText()).match(/nr (\d+)/)[1];
    const after = await stored();
    assert.equal(lines(after.r21), `Opis z aplikacji, poprawiony\nZdjęcie FID:${key}`);
    assert.equal(after.r20, 'Tytuł z aplikacji');
    await page.finish();
  });

  test('moves the focus to each screen\'s heading, names each screen, and offers a skip link', async () => {
    const page = await openPage(DESK);
    await loginAs(page, '1234', 'Kowalski Jan');
    const event = (await plant.call('get_crr_ev'))[0];
    const inspection = (await plant.call('get_insp_list'))[0];
    for (const [hash, title, heading] of [
      ['#/zdarzenia', 'Zdarzenia – Zentavo', 'Zdarzenia'],
      [`#/zdarzenie/${event.r0}`, `Zdarzenie nr ${event.r0} – Zentavo`, null],
      ['#/zglos', 'Nowe zgłoszenie – Zentavo', 'Nowe zgłoszenie'],
      ['#/maszyny', 'Maszyny – Zentavo', 'Maszyny'],
      ['#/przeglady', 'Przeglądy – Zentavo', 'Przeglądy do wykonania'],
      [`#/przeglad/${inspection.r0}`, 'Przegląd – Zentavo', null],
      ['#/tablica', 'Tablica – Zentavo', 'Tablica'],
    ]) {
      // Reached by the menu's links or by the address, as a user would.
      await page.evaluate((h) => { window.location.hash = h; }, hash);
      await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
      assert.equal(await page.title(), title, hash);
      if (heading) assert.equal((await page.evaluate(() => document.activeElement.innerText)).trim(), heading);
    }
    // A filter that opens its screen anew keeps the focus where the user is.
    await page.goto(`${plant.url}/#/maszyny`);
    await page.locator('#meter-list > li').first().waitFor();
    await page.locator('select[name=dept]').focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForURL(/dzial=1/);
    await page.waitForFunction(() => document.activeElement?.name === 'dept' && document.querySelector('#meter-list, .empty'));
    assert.equal(await page.locator('select[name=dept]').inputValue(), '1');

    // The skip link comes before the top bar: from its first link one Shift+Tab back. It leads
    // to the heading and keeps the address.
    await page.goto(`${plant.url}/#/zdarzenia`);
    await page.locator('#event-list > li').first().waitFor();
    const address = page.url();
    await page.locator('#top .brand').focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Przejdź do treści');
    assert.ok((await page.locator('#skip').boundingBox()).y >= 0, 'the focused skip link is on screen');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    assert.equal(page.url(), address);
    // The active menu item stands out with enough contrast (white on the brand colour failed).
    const active = await page.$eval('.main-nav a.active', (a) => [getComputedStyle(a).color, getComputedStyle(a).backgroundColor]);
    assert.deepEqual(active, ['rgb(31, 95, 139)', 'rgb(255, 255, 255)']);
    await page.finish();
  });

  test('answers every malformed address with a screen and a way back', async () => {
    const page = await openPage();
    await loginAs(page, '1234', 'Kowalski Jan');
    for (const hash of ['#/tablica%', '#/zdarzenie/abc', '#/%E0%A4%A', '#/nieznane', '#/przeglad/-1', '#/zdarzenie/99999',
      '#/zdarzenia?lista=%E0%A4%A&dzial=x&sort=%', '#/%', '#/constructor', '#/__proto__/1', '#/toString']) {
      await pages.route(page, `${plant.url}/${hash}`);
      if (hash.startsWith('#/zdarzenia?')) {
        await page.locator('#event-list > li').first().waitFor();
        continue;
      }
      await page.getByRole('link', { name: 'Wróć do listy zdarzeń' }).waitFor();
      await page.waitForFunction(() => !document.querySelector('main .loading'));
      assert.match(await page.locator('main').innerText(), /Nie ma takie|błędny/, hash);
    }
    await page.getByRole('link', { name: 'Wróć do listy zdarzeń' }).click();
    await page.locator('#event-list > li').first().waitFor();
    await page.finish();
  });

  test('prints an event as one A4 work-order sheet', async () => {
    const page = await openPage(DESK);
    await loginAs(page, '1234', 'Kowalski Jan');
    const rows = await plant.call('get_crr_ev');
    // The longest description of the current failures.
    const infos = await Promise.all(rows.filter((r) => r.r10 === 0).map((r) => plant.call('get_aev_info', { q1: r.r0 })));
    const event = infos.sort((a, b) => b.r21.length - a.r21.length)[0];
    await page.goto(`${plant.url}/#/zdarzenie/${event.r0}`);
    await page.locator('.event-detail').waitFor();
    await page.emulateMedia({ media: 'print' });
    for (const hidden of ['#top', '.actions', '.back', '.print-button']) {
      assert.equal(await page.locator(hidden).first().isVisible(), false, `${hidden} is not printed`);
    }
    assert.match(await page.locator('.sheet-head').innerText(), new RegExp(`Karta zlecenia pracy · zdarzenie nr ${event.r0}`));
    await page.locator('.sheet-end').waitFor();
    const pdf = await page.pdf({ format: 'A4', printBackground: true, preferCSSPageSize: true });
    const count = (pdf.toString('latin1').match(/\/Type\s*\/Page(?!s)/g) || []).length;
    assert.equal(count, 1, `the event prints on ${count} pages`);
    writeFileSync(join(pages.shots, 'event-print.pdf'), pdf);
    await page.finish();
  });
});
