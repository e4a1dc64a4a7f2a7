// The overview of recent or planned work, as the server makes it, refreshed by itself: for a
// desk and for a wall screen. On a wall screen it has no controls and shows its entries a page at
// a time, each page for PAGE_S seconds, so that every entry comes into view by itself.
import { el, icon } from '../dom.js';
import { fragmentFrom } from '../fragment.js';
import { dateText, momentText } from '../words.js';
import { heading } from './common.js';

export const PAGE_S = 10;
// How long a new entry stays marked: long enough to be seen from across the workshop.
export const FRESH_MS = 5 * 60 * 1000;

// The kind of an entry, told by the icon the server gives it: colour and a word go with it.
const KINDS = [
  [/mdi-wrench\b/, 'failure', 'Awaria'],
  [/mdi-security\b/, 'failure', 'Awaria BHP'],
  [/mdi-(elevator|tooltip-outline-plus|tooltip-plus-outline)\b/, 'job', 'Zlecenie'],
  [/mdi-comment-alert-outline\b/, 'note', 'Notatka'],
  [/mdi-calendar(-check)?\b/, 'plan', 'Plan'],
];

// The fragment is one flat run of entries, each ending with a rule: each becomes a block of its
// own, so that columns and pages never cut an entry in two. Each is marked with its kind and its
// date is written the way the rest of the front end writes dates.
function groupEntries(root) {
  for (const list of root.querySelectorAll('.smlc')) {
    let entry = el('div', { class: 'smlitem' });
    for (const node of [...list.childNodes]) {
      entry.append(node);
      if (node.nodeName === 'HR') {
        list.append(entry);
        entry = el('div', { class: 'smlitem' });
      }
    }
    if (entry.childNodes.length) list.append(entry);
  }
  for (const item of root.querySelectorAll('.smlitem')) {
    const mark = item.querySelector('i.mdi');
    const kind = mark && KINDS.find(([pattern]) => pattern.test(mark.className));
    if (kind) {
      item.classList.add(`kind-${kind[1]}`);
      mark.after(el('span', { class: 'kind-label' }, kind[2]));
    }
    const date = item.querySelector('.smlm');
    if (date) date.textContent = dateText(date.textContent);
    // The title (after the date's line, up to the rule) is clamped to a few lines, so that one
    // long text does not take a column; the whole of it is its tooltip.
    const start = date?.nextSibling?.nodeName === 'BR' ? date.nextSibling.nextSibling : null;
    if (start) {
      const title = el('span', { class: 'sml-title' });
      for (let node = start; node && node.nodeName !== 'HR';) {
        const next = node.nextSibling;
        title.append(node);
        node = next;
      }
      const rule = item.querySelector('hr');
      if (rule) rule.before(title);
      else item.append(title);
      title.title = title.innerText || title.textContent;
    }
  }
  return root;
}

const keyOf = (item) => item.textContent.trim();

// `onDisplayLink` (only for a logged-in user): answers a promise of the address for a workshop's
// screen, which shows the wall with live changes and no login.
export function overviewView({ plan, filterBar, every, wall, onPlan, onFullscreen, onDisplayLink }) {
  const body = el('div', { class: 'overview-body', id: 'overview', 'aria-live': wall ? false : 'polite' });
  const stamp = el('p', { class: 'muted stamp' });
  // A wall screen is read from across the workshop: the time of day, next to how fresh it is.
  const clock = el('time', { class: 'clock' });
  const tick = () => {
    const now = Date.now();
    clock.dateTime = new Date(now).toISOString();
    clock.textContent = momentText(now);
  };
  const pager = el('p', { class: 'pager', 'aria-hidden': 'true', hidden: true });
  const linkBox = el('p', { class: 'display-link', role: 'status', hidden: true });
  const showLink = async () => {
    linkBox.hidden = false;
    try {
      const link = await onDisplayLink();
      linkBox.replaceChildren(
        el('label', { for: 'display-link' }, 'Adres dla ekranu w warsztacie (pokazuje tablicę bez logowania, niczego nie zmienia): '),
        el('input', { id: 'display-link', type: 'text', readonly: true, value: link, onfocus: (e) => e.target.select() }));
    } catch (error) {
      linkBox.textContent = error.message;
    }
  };
  const view = el('section', { class: 'overview' },
    heading('Tablica',
      el('button', { type: 'button', class: plan ? 'button' : 'button active', 'aria-pressed': String(!plan), onclick: () => onPlan(false) }, 'Ostatnie 20 dni'),
      el('button', { type: 'button', class: plan ? 'button active' : 'button', 'aria-pressed': String(plan), onclick: () => onPlan(true) }, 'Plan na 30 dni'),
      el('button', { type: 'button', class: 'button', onclick: onFullscreen }, icon('fullscreen'), ' Pełny ekran'),
      onDisplayLink ? el('button', { type: 'button', class: 'button', onclick: showLink }, icon('view-dashboard-outline'), ' Link dla wyświetlacza') : null),
    linkBox, filterBar, el('div', { class: 'stamp-row' }, stamp, pager, wall ? clock : null), body);
  let refreshedAt = 0;
  let pages = [];
  let page = 0;
  let turner = 0;
  let known = null;  // each entry's key: when it first came (0: it was there from the start)
  let live = false;  // whether changes come by the stream as they happen

  // The entries from `start` on that fit the box below one another in its columns: the first
  // whose bottom falls below the box begins the next page.
  function paginate() {
    const list = body.querySelector('.smlc');
    const items = list ? [...list.querySelectorAll('.smlitem')] : [];
    pages = [];
    if (!wall || !items.length) {
      items.forEach((item) => { item.hidden = false; });
      pager.hidden = true;
      return;
    }
    const room = Math.max(200, window.innerHeight - list.getBoundingClientRect().top - 12);
    list.style.setProperty('--room', `${room}px`);
    for (let start = 0; start < items.length;) {
      items.forEach((item, i) => { item.hidden = i < start; });
      const top = list.getBoundingClientRect().top;
      let end = start + 1;
      while (end < items.length && items[end].getBoundingClientRect().bottom - top <= room) end += 1;
      pages.push([start, end]);
      start = end;
    }
    page = Math.min(page, pages.length - 1);
    turn(0);
  }

  function turn(step) {
    if (!pages.length) return;
    page = (page + step) % pages.length;
    const [start, end] = pages[page];
    body.querySelectorAll('.smlitem').forEach((item, i) => { item.hidden = i < start || i >= end; });
    pager.hidden = pages.length < 2;
    pager.textContent = `Strona ${page + 1} z ${pages.length}`;
    body.dataset.page = String(page + 1);
    body.dataset.pages = String(pages.length);
  }

  function stampText() {
    // `every` 0: every minute, and at once at every change while the stream is open.
    if (!every && live) stamp.textContent = `Odświeżono ${momentText(refreshedAt)}; zmiany pokazuje od razu.`;
    else stamp.textContent = `Odświeżono ${momentText(refreshedAt)}; odświeża się ${!every || every === 60 ? 'co minutę' : `co ${every} s`}.`;
  }

  let ticker = 0;
  if (wall) {
    tick();
    ticker = setInterval(() => {
      if (!view.isConnected) clearInterval(ticker);
      else tick();
    }, 1000);
    turner = setInterval(() => {
      if (!view.isConnected) clearInterval(turner);
      else turn(1);
    }, PAGE_S * 1000);
    const again = () => { if (view.isConnected) paginate(); else window.removeEventListener('resize', again); };
    window.addEventListener('resize', again);
  }

  return {
    view,
    // A new answer: entries that the first one did not have are marked for a while. `streaming`:
    // whether changes come by the stream as they happen, which the stamp tells.
    show(html, streaming) {
      live = streaming;
      const fresh = groupEntries(fragmentFrom(html));
      const items = [...fresh.querySelectorAll('.smlitem')];
      const now = Date.now();
      const first = !known;
      const before = known || new Map();
      known = new Map(items.map((item) => [keyOf(item), before.get(keyOf(item)) ?? (first ? 0 : now)]));
      for (const item of items) {
        const left = known.get(keyOf(item)) + FRESH_MS - now;
        if (left <= 0) continue;
        item.classList.add('fresh');
        setTimeout(() => item.classList.remove('fresh'), left);
      }
      body.replaceChildren(fresh);
      if (!items.length) body.append(el('p', { class: 'empty' }, 'Nic do pokazania.'));
      refreshedAt = Date.now();
      stampText();
      if (view.isConnected) paginate();
    },
    // Pages are cut once the view is on the screen, where its room can be measured.
    layout: paginate,
    // No answer: what is shown stays, and says how old it is.
    stale() {
      if (refreshedAt) stamp.textContent = `Dane z ${momentText(refreshedAt)} – brak połączenia z serwerem, ponawiam.`;
    },
    // The stream opened or was lost: the stamp says how the entries are kept current now.
    restamp(streaming) {
      live = streaming;
      if (refreshedAt) stampText();
    },
    stop() {
      clearInterval(turner);
      clearInterval(ticker);
    },
  };
}
