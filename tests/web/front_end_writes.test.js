// The event page's writes in Debian's Chromium against a demo plant served by the real server:
// each is done once however the network treats its answer, never over another user's change
// unseen, and what the user did not change is not written.
// - A state move, an edit and a photo whose answer is lost on the way back, sent again by the
//   user, are stored once (the report's case is in front_end.test.js).
// - A change another user saved between the page's read and its write is shown beside the
//   user's own (409), is not overwritten, and the user's change is written once he applies it
//   over the stored version, or dropped.
// - After a state move the title and description, after a new title the description, are byte
//   for byte as stored (CRLF, a tab and a typed "<br>" included), read from the database itself.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPlant } from './plant.js';
import { launchChromium } from './visits.js';
import * as pages from './pages.js';

// FRZ-01 of the demo plant.
const MACHINE = 4;

let plant;
let browser;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'zentavo-web-writes-'));
  plant = await startPlant();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await plant?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const info = (id) => plant.call('get_aev_info', { q1: id });
const course = (id) => plant.call('get_event_course', { id, limit: 100 });

// A new failure on FRZ-01, reported by the manager from the mobile application; answers its key.
async function newFailure(title, description = '') {
  await plant.write('ev_command', { q0: 0, q10: 1, q11: 0, q12: 0, q17: MACHINE, q20: title, q21: description });
  // The lists answer a title without its tabs.
  const rows = (await plant.call('get_crr_ev')).filter((r) => r.r20 === title.replaceAll('\t', ''));
  assert.equal(rows.length, 1, title);
  return rows[0].r0;
}

// Another user's change, saved from the mobile application: the state and both texts.
function changedElsewhere(ev, change) {
  return plant.write('ev_command', { q0: ev.r0, q10: 1, q11: ev.r10, q12: ev.r12, q20: ev.r20, q21: ev.r21, ...change });
}

async function eventPage(id, secret, name) {
  const page = await pages.openPage(browser, plant, pages.DESK);
  await pages.loginAs(page, plant, secret, name);
  await page.goto(`${plant.url}/#/zdarzenie/${id}`);
  await page.locator('#event-state').waitFor();
  return page;
}

// The first request of `command` reaches the server and is carried out; its answer is lost on
// the way back. Answers the Idempotency-Key of each request, as they come.
async function loseFirstAnswer(page, command) {
  const keys = [];
  await page.route(`**/x/${command}*`, async (route) => {
    keys.push(route.request().headers()['idempotency-key']);
    if (keys.length > 1) return route.continue();
    await route.fetch();
    return route.abort('connectionreset');
  });
  return keys;
}

describe('the event page writes once', () => {
  // `entries`: what one such write adds to the event's course.
  for (const { what, command, fill, send, done, stored, entries } of [
    {
      what: 'a state move',
      command: 'ev_change',
      fill: (page) => page.locator('select[name=state]').selectOption('2'),
      send: 'Zmień stan',
      done: 'Zapisano nowy stan: Diagnostyka / Naprawa.',
      stored: (now) => assert.equal(now.r12, 2),
      entries: 1,
    },
    {
      what: 'an edit',
      command: 'ev_change',
      fill: (page) => page.locator('input[name=title]').fill('Luz na prowadnicy osi Z (poprawiony)'),
      send: 'Zapisz',
      done: 'Zapisano tytuł i opis.',
      stored: (now) => assert.deepEqual([now.r20, now.r21], ['Luz na prowadnicy osi Z (poprawiony)', 'Stuk przy zmianie kierunku']),
      entries: 1,
    },
    {
      what: 'a photo',
      command: 'ev_photo',
      fill: async (page) => {
        const file = join(scratch, 'luz.jpg');
        writeFileSync(file, Buffer.from(await (await fetch(`${plant.url}/x/zel_fotobase?idf=1`)).arrayBuffer()));
        await page.locator('input[name=photo]').setInputFiles(file);
      },
      send: 'Wyślij zdjęcie',
      done: /Dołączono zdjęcie \(nr \d+\)\./,
      stored: (now, notice) => {
        const key = notice.match(/nr (\d+)/)[1];
        assert.equal(now.r21, `Stuk przy zmianie kierunku<br>Zdjęcie FID:${key}`, 'one line names the photo');
      },
      entries: 0,
    },
  ]) {
    test(`${what} whose answer was lost is stored once when the user sends it again`, async () => {
      const id = await newFailure(`Luz na prowadnicy osi Z (${what})`, 'Stuk przy zmianie kierunku');
      const history = (await course(id)).total;
      const page = await eventPage(id, '4567', 'Wójcik Tomasz');
      page.expected.push('Failed to load resource');
      const keys = await loseFirstAnswer(page, command);
      await fill(page);
      const button = page.getByRole('button', { name: send, exact: true });
      await button.click();
      await page.getByRole('alert').filter({ hasText: 'Brak połączenia z serwerem' }).waitFor();
      await button.click();
      const notice = await page.getByRole('status').filter({ hasText: done }).innerText();

      assert.equal(keys.length, 2);
      assert.match(keys[0], /^[0-9a-f]{32}$/);
      assert.equal(keys[1], keys[0], 'sent again under the key of the first try');
      stored(await info(id), notice);
      assert.equal((await course(id)).total, history + entries, 'the course as after one write');
      await page.finish();
    });
  }
});

describe('a change saved by another user meanwhile', () => {
  // `mine` changes the page's form, `theirs` is the other user's change (ev_command arguments),
  // made after the page read the event and before its write arrives. `box` is what the two
  // versions say; `kept` the form's field that still holds what the user typed; `resolved` the
  // stored event once the user has applied or dropped his change.
  for (const { what, title, mine, send, theirs, box, kept, resolve, done, resolved } of [
    {
      what: 'a state move, applied over the stored state',
      title: 'Przegrzewa się silnik',
      mine: (page) => page.locator('select[name=state]').selectOption('2'),
      send: 'Zmień stan',
      theirs: { q12: 1 },
      box: { mine: /Stan: Diagnostyka \/ Naprawa \(było: Zgłoszono\)\s+Tytuł: bez zmian/, stored: /Stan: Oczekiwanie na dostęp/ },
      kept: ['select[name=state]', '2'],
      resolve: 'Zapisz moją zmianę',
      done: 'Zapisano nowy stan: Diagnostyka / Naprawa.',
      resolved: { r12: 2, r20: 'Przegrzewa się silnik', r21: 'Obudowa gorąca' },
    },
    {
      what: 'an edit of the title while the description changed, applied',
      title: 'Grzeje się silnik',
      mine: (page) => page.locator('input[name=title]').fill('Grzeje się silnik wrzeciona'),
      send: 'Zapisz',
      theirs: { q21: 'Obudowa gorąca, czuć spaleniznę' },
      box: { mine: /Tytuł: Grzeje się silnik wrzeciona\s+Opis: bez zmian/, stored: /Opis: Obudowa gorąca, czuć spaleniznę/ },
      kept: ['input[name=title]', 'Grzeje się silnik wrzeciona'],
      resolve: 'Zapisz moją zmianę',
      done: 'Zapisano tytuł i opis.',
      // His title, and the other user's description, which he did not touch.
      resolved: { r12: 0, r20: 'Grzeje się silnik wrzeciona', r21: 'Obudowa gorąca, czuć spaleniznę' },
    },
    {
      what: 'an edit of the description while the title changed, dropped',
      title: 'Staje silnik',
      mine: (page) => page.locator('textarea[name=description]').fill('Obudowa gorąca\nwentylator stoi'),
      send: 'Zapisz',
      theirs: { q20: 'Silnik wrzeciona wyłącza się' },
      box: { mine: /Opis: Obudowa gorąca\s+wentylator stoi/, stored: /Tytuł: Silnik wrzeciona wyłącza się/ },
      kept: ['textarea[name=description]', 'Obudowa gorąca\nwentylator stoi'],
      resolve: 'Porzuć moją zmianę',
      done: 'Twoją zmianę porzucono.',
      resolved: { r12: 0, r20: 'Silnik wrzeciona wyłącza się', r21: 'Obudowa gorąca' },
    },
  ]) {
    test(what, async () => {
      const id = await newFailure(title, 'Obudowa gorąca');
      const page = await eventPage(id, 'mechanik', 'Wiśniewski Piotr');
      const answers = [];
      page.on('response', (r) => { if (new URL(r.url()).pathname === '/x/ev_change') answers.push(r.status()); });
      page.expected.push('status of 409');  // the server's refusal, which the page shows as both versions
      let theyChanged = false;
      await page.route('**/x/ev_change*', async (route) => {
        if (!theyChanged) {
          theyChanged = true;
          await changedElsewhere(await info(id), theirs);
        }
        return route.continue();
      });
      await mine(page);
      await page.getByRole('button', { name: send, exact: true }).click();

      const conflict = page.locator('.conflict');
      await conflict.waitFor();
      assert.equal(await conflict.getAttribute('role'), 'alert');
      assert.match(await conflict.locator('.version').filter({ hasText: 'Twoja zmiana' }).innerText(), box.mine);
      assert.match(await conflict.locator('.version').filter({ hasText: 'Zapisane teraz' }).innerText(), box.stored);
      assert.equal(await page.locator(kept[0]).inputValue(), kept[1], 'what the user typed is kept');
      const meanwhile = await info(id);
      for (const [member, value] of Object.entries({ q12: 'r12', q20: 'r20', q21: 'r21' })) {
        if (member in theirs) assert.equal(meanwhile[value], theirs[member], 'the other change stands');
      }
      assert.deepEqual(answers, [409]);
      await pages.shot(page, `event-conflict-${resolve === 'Porzuć moją zmianę' ? 'dropped' : 'applied'}-${send === 'Zapisz' ? 'edit' : 'state'}`);

      await conflict.getByRole('button', { name: resolve }).click();
      await page.getByRole('status').filter({ hasText: done }).waitFor();
      const now = await info(id);
      assert.deepEqual({ r12: now.r12, r20: now.r20, r21: now.r21 }, resolved);
      assert.deepEqual(answers, resolve === 'Zapisz moją zmianę' ? [409, 200] : [409]);
      await page.finish();
    });
  }
});

describe('what the user did not change stays byte for byte as stored', () => {
  // `change` acts on the event page; `written` is what the raw row then holds, from the row before.
  for (const { what, change, send, done, written } of [
    {
      what: 'a state move leaves the title and description',
      change: (page) => page.locator('select[name=state]').selectOption('2'),
      send: 'Zmień stan',
      done: 'Zapisano nowy stan: Diagnostyka / Naprawa.',
      written: (before) => before,
    },
    {
      what: 'a new title leaves the description',
      change: (page) => page.locator('input[name=title]').fill('Wyciek chłodziwa przy osi X, uszczelka'),
      send: 'Zapisz',
      done: 'Zapisano tytuł i opis.',
      written: (before) => ({ ...before, title: 'Wyciek chłodziwa przy osi X, uszczelka' }),
    },
  ]) {
    test(what, async () => {
      const title = `Wyciek chłodziwa\tprzy osi X (${send})`;
      const description = 'Kapie spod osłony\r\nkolumna A\tkolumna B\r\nwpisane ręcznie: <br> i dalej';
      const id = await newFailure(title, description);
      const stored = async () => {
        const [row] = await plant.rows('select cast(name as varchar(8000) character set octets) as title, '
          + `cast(txt1 as varchar(32000) character set octets) as description from ev where id = ${id}`);
        return { title: Buffer.from(row.TITLE, 'hex').toString('utf8'), description: Buffer.from(row.DESCRIPTION, 'hex').toString('utf8') };
      };
      const before = await stored();
      // The mobile command stored what the answers clean (the tab, CR LF, the typed "<br>"): only
      // then does the test mean something.
      assert.deepEqual(before, { title, description });

      const page = await eventPage(id, '1234', 'Kowalski Jan');
      await change(page);
      await page.getByRole('button', { name: send, exact: true }).click();
      await page.getByRole('status').filter({ hasText: done }).waitFor();
      await page.finish();
      assert.deepEqual(await stored(), written(before));
    });
  }
});
