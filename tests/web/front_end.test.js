// The web front end in Debian's Chromium (headless, driven over the DevTools protocol by
// playwright-core) against a demo plant served by the real server: login, the event lists, one
// event, the actions, machines and meters, inspections, the overview with its icon font, errors
// in words, a phone-sized screen, and no console errors. Screenshots of each screen go to
// <build>/web-screenshots/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startPlant } from './plant.js';
import * as pages from './pages.js';

const { PHONE, DESK, shots } = pages;

let plant;
let browser;
let scratch;

before(async () => {
  mkdirSync(shots, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), 'zentavo-web-files-'));
  plant = await startPlant();
  browser = await chromium.launch({
    executablePath: process.env.ZEN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await plant?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const openPage = (viewport = PHONE) => pages.openPage(browser, plant, viewport);
const shot = pages.shot;
const login = (page, secret) => pages.login(page, plant, secret);
const loginAs = (page, secret, name) => pages.loginAs(page, plant, secret, name);

async function noSideScroll(page, where) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= client, `${where}: the page is ${scroll}px wide in a ${client}px window`);
}

describe('web front end', () => {
  test('/ serves the front end with its security policy and types', async () => {
    const page = await openPage();
    const response = await page.goto(`${plant.url}/`);
    assert.equal(response.status(), 200);
    assert.match(await page.content(), /default-src 'self'/);
    await page.locator('input[name=secret]').waitFor();
    for (const [path, type] of [['js/main.js', 'text/javascript'], ['css/zentavo.css', 'text/css'],
      ['vendor/mdi/fonts/icons.woff2', 'font/woff2']]) {
      const r = await fetch(`${plant.url}/${path}`);
      assert.equal(r.status, 200, path);
      assert.ok(r.headers.get('content-type').startsWith(type), `${path}: ${r.headers.get('content-type')}`);
    }
    await shot(page, 'login');
    await noSideScroll(page, 'login');
    await page.finish();
  });

  test('logs in by PIN and by password, out again, and refuses a wrong PIN in words', async () => {
    const page = await openPage();
    const logins = [];
    page.on('request', (r) => { if (r.url().includes('web_login')) logins.push(r); });
    await login(page, '9999');
    // A PIN opens the number pad; a password with letters asks for the keyboard, masked either way.
    const secret = page.locator('input[name=secret]');
    const keys = () => secret.evaluate((n) => [n.type, n.inputMode, n.autocomplete]);
    assert.deepEqual(await keys(), ['password', 'numeric', 'current-password']);
    await page.getByRole('button', { name: 'Hasło z literami' }).click();
    assert.deepEqual(await keys(), ['password', 'text', 'current-password']);
    await page.getByRole('button', { name: 'Hasło z literami' }).click();
    assert.deepEqual(await keys(), ['password', 'numeric', 'current-password']);
    await page.getByRole('alert').filter({ hasText: 'Nieprawidłowy PIN lub hasło' }).waitFor();
    assert.equal(await page.locator('input[name=secret]').inputValue(), '9999');  // kept to correct
    await shot(page, 'login-wrong-pin');

    await loginAs(page, '1234', 'Kowalski Jan');
    const session = JSON.parse(await page.evaluate(() => sessionStorage.getItem('zentavo.user')));
    assert.equal(session.id, 1);
    assert.match(session.token, /^v1\.1\./);
    const ended = page.waitForResponse((r) => new URL(r.url()).pathname === '/x/web_logout');
    await page.getByRole('button', { name: 'Wyloguj' }).click();
    assert.equal((await ended).status(), 200);
    await page.locator('input[name=secret]').waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('zentavo.user')), null);
    // The logout ended the token on the server: a copy of it reads nothing, and a tab that holds
    // one goes back to the login at its next request.
    const copy = await fetch(`${plant.url}/x/get_crr_ev?%7B%7D`, { headers: { Authorization: `Bearer ${session.token}` } });
    assert.equal(copy.status, 401);
    const tab = await openPage();
    tab.expected.push('Failed to load resource');
    await tab.goto(`${plant.url}/`);
    await tab.evaluate((user) => sessionStorage.setItem('zentavo.user', JSON.stringify(user)), session);
    await tab.goto(`${plant.url}/#/maszyny?widok=liczniki&x=copy`);
    await tab.getByText('Sesja wygasła. Zaloguj się ponownie.').waitFor();
    await tab.locator('input[name=secret]').waitFor();
    await tab.finish();

    await loginAs(page, 'mechanik', 'Wiśniewski Piotr');
    // A new tab of the same browser is handed the session by this one, and opens the screen it
    // was asked for; a logout there ends it here too.
    const next = await page.context().newPage();
    await next.goto(`${plant.url}/#/maszyny`);
    await next.locator('#user-name').filter({ hasText: 'Wiśniewski Piotr' }).waitFor();
    await next.getByRole('heading', { name: 'Maszyny' }).waitFor();
    assert.equal(await next.evaluate(() => JSON.parse(sessionStorage.getItem('zentavo.user')).token),
      await page.evaluate(() => JSON.parse(sessionStorage.getItem('zentavo.user')).token));
    const token = await page.evaluate(() => JSON.parse(sessionStorage.getItem('zentavo.user')).token);
    assert.equal(await next.evaluate((t) => Object.values(localStorage).some((v) => v.includes(t)), token), false,
      'the session is never kept on disk');
    await next.getByRole('button', { name: 'Wyloguj' }).click();
    await page.locator('input[name=secret]').waitFor();
    await next.close();
    await loginAs(page, 'mechanik', 'Wiśniewski Piotr');
    // The secret travels in a form body, never in an address that a proxy would log.
    assert.equal(logins.length, 4);
    for (const r of logins) {
      assert.equal(r.method(), 'POST');
      assert.equal(new URL(r.url()).search, '');
    }
    await page.finish();
  });

  test('shows the current, closed and planned lists, narrowed by department', async () => {
    const page = await openPage();
    await loginAs(page, '1234', 'Kowalski Jan');
    const items = page.locator('#event-list > li');
    await items.first().waitFor();
    const current = await (await fetch(`${plant.url}/x/get_crr_ev?%7B%7D`)).json();
    assert.equal(await items.count(), current.length);
    await page.getByText(current[0].r20.split('<br>')[0]).first().waitFor();
    await shot(page, 'events-current');
    await noSideScroll(page, 'current events');

    // On a phone the filters are folded under one line.
    await page.locator('details.fold > summary').click();
    await page.locator('select[name=dept]').selectOption({ label: 'Narzędziownia' });
    await page.waitForURL(/dzial=2/);
    const narrowed = await (await fetch(`${plant.url}/x/get_crr_ev?${encodeURIComponent('{"q1":2}')}`)).json();
    await assert.doesNotReject(async () => {
      await page.waitForFunction((n) => document.querySelectorAll('#event-list > li').length === n, narrowed.length);
    });

    await page.getByRole('button', { name: 'Zamknięte (30 dni)' }).click();
    await page.locator('#event-list .flags').first().waitFor();
    await shot(page, 'events-closed');
    await page.getByRole('button', { name: 'Planowane' }).click();
    await page.locator('#event-list').getByText('Termin:').first().waitFor();
    await shot(page, 'events-planned');
    await noSideScroll(page, 'planned events');
    await page.finish();
  });

  test('reports a failure, moves it through its states, edits it and attaches a photo', async () => {
    const page = await openPage();
    await loginAs(page, 'mechanik', 'Wiśniewski Piotr');
    await page.getByRole('link', { name: 'Zgłoś' }).first().click();
    await page.locator('input[name=machine]').fill('EDM-01');
    await page.locator('#machine-picked').filter({ hasText: 'Wybrano: [EDM-01] Drążarka elektroerozyjna ED-400' }).waitFor();
    const title = 'Wyciek oleju spod wrzeciona <b>pilne</b>';
    await page.locator('input[name=title]').fill(title);
    await page.locator('textarea[name=description]').fill('Plama oleju pod maszyną\nod rana');
    await shot(page, 'report');
    await noSideScroll(page, 'report form');
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();

    // The new failure is in the current list, its title shown as text, not as markup.
    const row = page.locator('#event-list > li').filter({ hasText: title });
    await row.waitFor();
    assert.equal(await page.locator('#event-list b').count(), 0);
    await row.locator('a.event-open').click();  // the row's other link is its machine's
    await page.locator('#event-state').filter({ hasText: 'Zgłoszono' }).waitFor();
    assert.match(await page.locator('.facts').innerText(), /Maszyna\s+\[EDM-01\] Drążarka elektroerozyjna ED-400/);
    assert.match(await page.locator('.facts').innerText(), /Wydział\s+Narzędziownia/);
    assert.match(await page.locator('#event-course').innerText(), /Rozpoczęto\s+—/);
    // On a phone the page leads with the state and what can be done with it, the
    // acknowledgements explained where they are given.
    const below = await page.getByRole('button', { name: 'Zmień stan' })
      .evaluate((b) => b.getBoundingClientRect().bottom + window.scrollY - window.innerHeight);
    assert.ok(below <= 0, `"Zmień stan" ends ${below} px below the first screen`);
    assert.match(await page.locator('form').filter({ hasText: 'Potwierdź P' }).innerText(), /P i F to dwa niezależne potwierdzenia/);

    await page.locator('select[name=state]').selectOption('2');
    await page.getByRole('button', { name: 'Zmień stan' }).click();
    await page.getByText('Zapisano nowy stan: Diagnostyka / Naprawa.').waitFor();
    await page.locator('#event-state').filter({ hasText: 'Diagnostyka / Naprawa' }).waitFor();
    assert.match(await page.locator('#event-course').innerText(), /Rozpoczęto\s+\d{4}-\d\d-\d\d/);
    await shot(page, 'event-moved');

    // A photo from a file, stored by the server and shown with the event.
    const photo = Buffer.from(await (await fetch(`${plant.url}/x/zel_fotobase?idf=1`)).arrayBuffer());
    assert.ok(photo.length > 100);
    const file = join(scratch, 'awaria.jpg');
    writeFileSync(file, photo);
    const input = page.locator('input[name=photo]');
    assert.equal(await input.getAttribute('accept'), 'image/jpeg');
    assert.notEqual(await input.getAttribute('capture'), null);
    await input.setInputFiles(file);
    await page.getByRole('button', { name: 'Wyślij zdjęcie' }).click();
    const notice = await page.getByText(/Dołączono zdjęcie \(nr \d+\)/).innerText();
    const key = notice.match(/nr (\d+)/)[1];
    const img = page.locator(`img[data-fid="${key}"]`);
    await img.scrollIntoViewIfNeeded();
    await page.waitForFunction((k) => {
      const i = document.querySelector(`img[data-fid="${k}"]`);
      return i && i.complete && i.naturalWidth > 0;
    }, key);
    // The state and the title stayed as they were.
    await page.locator('#event-state').filter({ hasText: 'Diagnostyka / Naprawa' }).waitFor();
    assert.equal(await page.locator('input[name=title]').inputValue(), title);
    await shot(page, 'event-photo');

    // The photo shows as a photo, never as a line of the text that an edit could delete.
    assert.doesNotMatch(await page.locator('.description').innerText(), /FID/);
    assert.equal(await page.locator('textarea[name=description]').inputValue(), 'Plama oleju pod maszyną\nod rana');
    // A new title and description: the stored description keeps the line that names the photo.
    await page.locator('input[name=title]').fill('Wyciek oleju spod wrzeciona');
    await page.locator('textarea[name=description]').fill('Plama oleju pod wrzecionem');
    await page.getByRole('button', { name: 'Zapisz', exact: true }).click();
    await page.getByText('Zapisano tytuł i opis.').waitFor();
    await page.getByRole('heading', { name: 'Wyciek oleju spod wrzeciona', exact: true }).waitFor();
    const id = Number(new URL(page.url()).hash.match(/zdarzenie\/(\d+)/)[1]);
    assert.equal((await plant.call('get_aev_info', { q1: id })).r21, `Plama oleju pod wrzecionem<br>Zdjęcie FID:${key}`);
    assert.equal(await page.locator('textarea[name=description]').inputValue(), 'Plama oleju pod wrzecionem');
    await page.locator(`img[data-fid="${key}"]`).waitFor();
    await page.locator('#event-state').filter({ hasText: 'Diagnostyka / Naprawa' }).waitFor();

    // Closing it moves it from the current list to the closed one.
    await page.locator('select[name=state]').selectOption('8');
    await page.getByRole('button', { name: 'Zmień stan' }).click();
    await page.locator('#event-state').filter({ hasText: 'Zakończono' }).waitFor();
    assert.match(await page.locator('#event-course').innerText(), /Zakończono\s+\d{4}-\d\d-\d\d/);
    const renamed = 'Wyciek oleju spod wrzeciona';
    await page.goto(`${plant.url}/#/zdarzenia?lista=zamkniete`);
    await page.locator('#event-list > li').filter({ hasText: renamed }).waitFor();
    await pages.route(page, `${plant.url}/#/zdarzenia?lista=biezace`, 'get_crr_ev');
    await page.locator('#event-list > li').first().waitFor();
    assert.equal(await page.locator('#event-list > li').filter({ hasText: renamed }).count(), 0);
    await page.finish();
  });

  test('shrinks a camera photo larger than the server takes before sending it', async () => {
    const page = await openPage();
    await loginAs(page, '4567', 'Wójcik Tomasz');
    const failure = (await (await fetch(`${plant.url}/x/get_crr_ev?%7B%7D`)).json()).find((r) => r.r10 === 0);
    await page.goto(`${plant.url}/#/zdarzenie/${failure.r0}`);
    await page.locator('input[name=photo]').waitFor();
    // Noise hardly compresses: a 1600 x 1600 JPEG of it is over 4 MB. It is made in the page
    // and chosen there, as a camera's file would be.
    const size = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 1600;
      canvas.height = 1600;
      const ctx = canvas.getContext('2d');
      const image = ctx.createImageData(1600, 1600);
      let x = 2463534242;
      for (let i = 0; i < image.data.length; i++) {
        x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
        image.data[i] = i % 4 === 3 ? 255 : x & 255;
      }
      ctx.putImageData(image, 0, 0);
      const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/jpeg', 1));
      const chosen = new DataTransfer();
      chosen.items.add(new File([blob], 'aparat.jpg', { type: 'image/jpeg' }));
      document.querySelector('input[name=photo]').files = chosen.files;
      return blob.size;
    });
    assert.ok(size > 4000000, `${size} bytes`);
    await page.getByRole('button', { name: 'Wyślij zdjęcie' }).click();
    const key = (await page.getByText(/Dołączono zdjęcie \(nr \d+\)/).innerText()).match(/nr (\d+)/)[1];
    const stored = Buffer.from(await (await fetch(`${plant.url}/x/zel_fotobase?idf=${key}`)).arrayBuffer());
    assert.ok(stored.length > 0 && stored.length <= 4000000, `${stored.length} bytes stored`);
    assert.deepEqual([...stored.subarray(0, 2)], [0xff, 0xd8]);
    await page.finish();
  });

  test('turns a request into a job', async () => {
    const page = await openPage();
    await loginAs(page, '2345', 'Nowak Anna');
    const request = (await (await fetch(`${plant.url}/x/get_crr_ev?%7B%7D`)).json()).find((r) => r.r10 === 3);
    assert.ok(request, 'the demo has an open request');
    await page.goto(`${plant.url}/#/zdarzenie/${request.r0}`);
    await page.locator('select[name=mode]').selectOption({ label: 'Zlecenie' });
    await page.locator('select[name=state]').selectOption('1');
    await page.getByRole('button', { name: 'Przekształć' }).click();
    await page.locator('#event-state').filter({ hasText: 'Przygotowanie' }).waitFor();
    const info = await (await fetch(`${plant.url}/x/get_aev_info?${encodeURIComponent(JSON.stringify({ q1: request.r0 }))}`)).json();
    assert.equal(info.r10, 1);
    assert.equal(info.r12, 1);
    await page.finish();
  });

  test('records a meter reading', async () => {
    const page = await openPage();
    await loginAs(page, '4567', 'Wójcik Tomasz');
    await page.getByRole('link', { name: 'Maszyny' }).click();
    const card = page.locator('#meter-list > li').first();
    await card.waitFor();
    // Readings are grouped by thousands (14 413).
    const reading = async (item) => Number((await item.locator('.meter-value').innerText()).replace(/\D/g, ''));
    const before = await reading(card);
    await card.locator('input[name=reading]').fill(String(before + 37));
    await card.getByRole('button', { name: 'Zapisz odczyt' }).click();
    const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
    await page.getByText(`Zapisano odczyt ${grouped(before + 37)}`).waitFor();
    assert.equal(await reading(page.locator('#meter-list > li').first()), before + 37);
    await shot(page, 'machines');
    await noSideScroll(page, 'machines');

    // Every machine in use, each a way to report on it.
    await page.getByRole('button', { name: /^Wszystkie/ }).click();
    const machine = page.locator('#machine-list > li').filter({ hasText: 'FRZ-10' });
    await machine.getByRole('link', { name: 'Zgłoś' }).click();
    await page.locator('input[name=title]').waitFor();
    assert.equal(await page.locator('input[name=machine]').inputValue(), '[FRZ-10] Centrum obróbcze 5-osiowe VC-5X');
    await page.finish();
  });

  test('completes an inspection with its instructions', async () => {
    const page = await openPage();
    await loginAs(page, '3456', 'Wiśniewski Piotr');
    await page.getByRole('link', { name: 'Przeglądy' }).click();
    const first = page.locator('#inspection-list > li').first();
    await first.waitFor();
    const id = await first.getAttribute('data-id');
    await shot(page, 'inspections');
    await first.locator('a').click();
    await page.getByRole('heading', { name: 'Instrukcja' }).waitFor();
    await shot(page, 'inspection');
    await page.locator('textarea[name=result]').fill('Bez uwag');
    await page.getByRole('button', { name: 'Przegląd wykonany' }).click();
    await page.getByText(/Przegląd „.*” zapisano jako wykonany/).waitFor();
    assert.equal(await page.locator(`#inspection-list > li[data-id="${id}"]`).count(), 0);
    await noSideScroll(page, 'inspections');
    // Only one that is due opens: not the one just done, nor a closed failure, whose closing
    // time the form would write over.
    const fixed = (await plant.call('get_old_ev')).find((r) => r.r10 === 0);
    for (const other of [id, fixed.r0]) {
      await pages.route(page, `${plant.url}/#/przeglad/${other}`, 'get_insp_list');
      await page.getByText('Nie ma takiego przeglądu albo nie jest już do wykonania.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Przegląd wykonany' }).count(), 0, `#/przeglad/${other}`);
    }
    await page.finish();
  });

  test('acknowledges a closed event', async () => {
    const page = await openPage();
    await loginAs(page, '1234', 'Kowalski Jan');
    const closed = (await (await fetch(`${plant.url}/x/get_old_ev?%7B%7D`)).json()).find((r) => !r.r37);
    await page.goto(`${plant.url}/#/zdarzenie/${closed.r0}`);
    await page.getByRole('button', { name: 'Potwierdź P' }).click();
    await page.getByText('Potwierdzono (P).').waitFor();
    const after = (await (await fetch(`${plant.url}/x/get_old_ev?%7B%7D`)).json()).find((r) => r.r0 === closed.r0);
    assert.equal(after.r37, true);
    await page.finish();
  });

  test('shows the overview fragment with its icons drawn by the shipped font', async () => {
    for (const [viewport, name] of [[DESK, 'overview'], [PHONE, 'overview-phone']]) {
      const page = await openPage(viewport);
      await page.goto(`${plant.url}/#/tablica`);  // a wall screen needs no login
      const icons = page.locator('#overview .smlc i.mdi');
      await icons.first().waitFor();
      const entries = await page.locator('#overview .smlhr').count();
      assert.ok(entries > 0);
      assert.equal(await page.locator('#overview .smlitem').count(), entries);  // one block per entry
      const font = await page.evaluate(async () => {
        await document.fonts.ready;
        const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Material Design Icons');
        const glyphs = [...document.querySelectorAll('#overview i.mdi')].map((i) => {
          const before = getComputedStyle(i, '::before');
          return { cls: i.className, content: before.content, family: before.fontFamily, width: i.getBoundingClientRect().width };
        });
        return { loaded: faces.some((f) => f.status === 'loaded'), check: document.fonts.check('24px "Material Design Icons"'), glyphs };
      });
      assert.ok(font.loaded && font.check, 'the icon font is loaded');
      for (const g of font.glyphs) {
        assert.notEqual(g.content, 'none', `${g.cls} has a glyph`);
        assert.match(g.family, /Material Design Icons/);
        assert.ok(g.width >= 20, `${g.cls} is drawn (${g.width}px)`);
      }
      await page.getByRole('button', { name: 'Plan na 30 dni' }).click();
      await page.locator('#overview i.mdi-calendar-check, #overview i.mdi-calendar').first().waitFor();
      await shot(page, name);
      await noSideScroll(page, name);
      await page.finish();
    }
  });

  test('keeps only the overview fragment\'s own elements and class names', async () => {
    const page = await openPage();
    await page.goto(`${plant.url}/#/tablica`);
    await page.locator('#overview .smlc').waitFor();
    // The page's policy refuses the handlers and the style while the fragment is parsed.
    page.expected.push('violates the following Content Security Policy');
    const kept = await page.evaluate(async () => {
      const { fragmentFrom } = await import('/js/fragment.js');
      const box = document.createElement('div');
      box.append(fragmentFrom('<div class="smlc" onclick="alert(1)">[A-1] Prasa<br><i class="mdi i24 mdi-wrench" ></i>'
        + '<img src="/x/test" onerror="alert(2)"><script>alert(3)</script><a href="javascript:alert(4)">link</a>'
        + '<div class="smlm" style="color:red">2026-12-01(Wt) </div><hr class="smlhr"></div>'));
      return box.innerHTML;
    });
    assert.equal(kept, '<div class="smlc">[A-1] Prasa<br><i class="mdi i24 mdi-wrench" aria-hidden="true"></i>'
      + 'link<div class="smlm">2026-12-01(Wt) </div><hr class="smlhr"></div>');
    await page.finish();
  });

  test('refreshes the overview by itself on a wall screen', async () => {
    const page = await openPage(DESK);
    let asked = 0;
    page.on('request', (r) => { if (r.url().includes('/x/get_asset_pmrm')) asked += 1; });
    await page.goto(`${plant.url}/#/tablica?ekran=pelny&co=5`);
    await page.locator('#overview .smlc').waitFor();
    assert.equal(await page.locator('.main-nav').isVisible(), false);  // nothing but the overview
    await page.waitForRequest((r) => r.url().includes('/x/get_asset_pmrm') && asked >= 2);
    await page.locator('.stamp').filter({ hasText: 'odświeża się co 5 s' }).waitFor();
    await shot(page, 'overview-wall');
    await page.finish();
  });

  test('shows refused and failed requests in words and keeps what was typed', async () => {
    const page = await openPage();
    await loginAs(page, '5678', 'Kamińska Ewa');
    page.expected.push('Failed to load resource');

    for (const [status, headers, words] of [
      [500, {}, /Błąd serwera \(500\): Dynamic SQL Error/],
      [404, {}, /Nie znaleziono/],
      [400, {}, /nie zrozumiał/],
      [503, { 'Retry-After': '1' }, /zajęty/],
      [403, {}, /odmówił.*zaloguj jeszcze raz/],
      [502, {}, /Brak połączenia z serwerem \(502\)/],
      [0, {}, /Brak połączenia z serwerem/],
    ]) {
      await page.route('**/x/get_crr_ev*', (route) => (status
        ? route.fulfill({ status, headers, body: 'Dynamic SQL Error\n-SQL error code = -303' })
        : route.abort('connectionrefused')));
      await pages.route(page, `${plant.url}/#/zdarzenia?lista=biezace&x=${status}`, 'get_crr_ev');
      await page.getByRole('alert').filter({ hasText: words }).waitFor();
      if (status === 0) await shot(page, 'error-network');
      await page.unroute('**/x/get_crr_ev*');
    }

    // A report that fails keeps its fields; sent again it arrives.
    await page.goto(`${plant.url}/#/zglos`);
    await page.locator('input[name=machine]').fill('SPR-01');
    await page.locator('#machine-picked').filter({ hasText: 'Wybrano:' }).waitFor();
    await page.locator('input[name=title]').fill('Hałas przekładni');
    await page.locator('textarea[name=description]').fill('Słychać stuki przy rozruchu');
    await page.route('**/x/ev_report*', (route) => route.abort('internetdisconnected'));
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'Brak połączenia z serwerem' }).waitFor();
    assert.equal(await page.locator('input[name=title]').inputValue(), 'Hałas przekładni');
    assert.equal(await page.locator('textarea[name=description]').inputValue(), 'Słychać stuki przy rozruchu');
    await page.unroute('**/x/ev_report*');
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    await page.locator('#event-list > li').filter({ hasText: 'Hałas przekładni' }).waitFor();

    // A session the server does not take (forged here, or expired): back to the login, which
    // says why, and the writes it would have made are not made.
    page.expected.push('Failed to load resource');
    await page.evaluate(() => sessionStorage.setItem('zentavo.user', JSON.stringify({
      id: 6, name: 'Zielińska Katarzyna', token: `v1.6.${'1'.repeat(30)}.4102444800.Zm9yZ2Vk`, expires: 4102444800,
    })));
    await page.goto(`${plant.url}/#/maszyny?widok=liczniki&x=401`);
    await page.getByText('Sesja wygasła. Zaloguj się ponownie.').waitFor();
    await page.locator('input[name=secret]').waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('zentavo.user')), null);

    // A throttled login says when to try again.
    await page.route('**/x/web_login*', (route) => route.fulfill({ status: 429, headers: { 'Retry-After': '30' }, body: '' }));
    await page.locator('input[name=secret]').fill('5678');
    await page.getByRole('button', { name: 'Zaloguj' }).click();
    await page.getByRole('alert').filter({ hasText: 'Spróbuj ponownie za 30 s' }).waitFor();
    assert.equal(await page.locator('input[name=secret]').inputValue(), '5678');
    await page.finish();
  });

  test('a session that expires while a report is typed keeps what was typed and sends it after the login', async () => {
    const page = await openPage();
    await loginAs(page, '1234', 'Kowalski Jan');
    page.expected.push('Failed to load resource');
    const title = 'Brak smarowania prowadnic';
    await page.goto(`${plant.url}/#/zglos`);
    await page.locator('input[name=machine]').fill('SPR-01');
    await page.locator('#machine-picked').filter({ hasText: 'Wybrano:' }).waitFor();
    await page.locator('input[name=title]').fill(title);
    await page.locator('textarea[name=description]').fill('Sucho na prowadnicy Y');
    // The server no longer takes the session when the report goes out.
    await page.route('**/x/ev_report*', (route) => route.fulfill({ status: 401, body: '' }), { times: 1 });
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    await page.getByText('Sesja wygasła. Zaloguj się ponownie.').waitFor();
    await page.locator('input[name=secret]').fill('1234');
    await page.getByRole('button', { name: 'Zaloguj' }).click();
    const row = page.locator('#event-list > li').filter({ hasText: title });
    await row.waitFor();
    const made = (await plant.call('get_crr_ev')).filter((r) => r.r20 === title);
    assert.equal(made.length, 1, 'sent once');
    assert.equal((await plant.call('get_aev_info', { q1: made[0].r0 })).r21, 'Sucho na prowadnicy Y');
    // Made, it is no longer kept: a new report starts empty.
    await page.goto(`${plant.url}/#/zglos`);
    await page.locator('input[name=title]').waitFor();
    assert.equal(await page.locator('input[name=title]').inputValue(), '');
    await page.finish();
  });

  test('a report whose answer was lost on the way is stored once when sent again', async () => {
    const page = await openPage();
    await loginAs(page, '5678', 'Kamińska Ewa');
    page.expected.push('Failed to load resource');
    const title = 'Pęknięta osłona pasa';
    await page.goto(`${plant.url}/#/zglos`);
    await page.locator('input[name=machine]').fill('SPR-01');
    await page.locator('#machine-picked').filter({ hasText: 'Wybrano:' }).waitFor();
    await page.locator('input[name=title]').fill(title);
    // The first report reaches the server and is stored, and its answer is lost on the way back.
    const keys = [];
    await page.route('**/x/ev_report*', async (route) => {
      keys.push(route.request().headers()['idempotency-key']);
      if (keys.length > 1) return route.continue();
      await route.fetch();
      return route.abort('connectionreset');
    });
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'Brak połączenia z serwerem' }).waitFor();
    await page.getByRole('button', { name: 'Zgłoś', exact: true }).click();
    await page.locator('#event-list > li').filter({ hasText: title }).first().waitFor();

    assert.equal(keys.length, 2);
    assert.match(keys[0], /^[0-9a-f]{32}$/);
    assert.equal(keys[1], keys[0], 'sent again under the key of the first try');
    const listed = await (await fetch(`${plant.url}/x/get_crr_ev?${encodeURIComponent('{}')}`)).json();
    const stored = listed.filter((row) => row.r20 === title);
    assert.equal(stored.length, 1, 'stored once');
    // The notice leads to the event the server made, by the key it answered.
    assert.equal(await page.getByRole('link', { name: 'Otwórz je' }).getAttribute('href'), `#/zdarzenie/${stored[0].r0}`);
    await page.finish();
  });
});
