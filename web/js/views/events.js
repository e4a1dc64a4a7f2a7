// The three event lists: current, closed in the last 30 days and planned. What the server sent is
// kept here and searched and sorted in the page; a refresh replaces the rows and marks the new ones.
import { el, icon, multiline, personName } from '../dom.js';
import { modeName, modeIcon, dateText, daysText, daysUntil, plural, searchable, severityName, stateKind } from '../words.js';
import { field, heading, select, stateBadge, searchField, offer } from './common.js';

// How long a row that came with a refresh stays marked as new.
export const FRESH_MS = 2 * 60 * 1000;

export const TABS = [
  ['biezace', 'Bieżące'],
  ['zamkniete', 'Zamknięte (30 dni)'],
  ['planowane', 'Planowane'],
];

// The default order: on the current list the most urgent first (urgency below), on the others
// the server's (the closed by their end, the planned by their date).
const SORTS = [
  ['', 'Pilność: awarie najpierw'],
  ['nowe', 'Data: od najnowszych'],
  ['stare', 'Data: od najstarszych'],
  ['maszyna', 'Maszyna (symbol)'],
  ['stan', 'Stan'],
];
export const SORT_KEYS = SORTS.map(([key]) => key);
const SERVER_ORDER = 'Kolejność serwera';

const KIND_ORDER = ['new', 'work', 'wait', 'plan', 'done'];
const when = (row) => Number(row.r33) || 0;
// Open failures first, then jobs, notes and requests; the rest (a failure already fixed) last.
const FAILURE = [0, 4];
const RANKS = { 1: 1, 5: 1, 2: 2, 3: 3 };
const rank = (row) => (FAILURE.includes(row.r10) && stateKind(row.r10, row.r12) !== 'done' ? 0 : RANKS[row.r10] ?? 4);
const severity = (row) => (FAILURE.includes(row.r10) ? Number(row.r13) || 0 : 0);
// Among open failures the gravest first, a safety one before another of the same weight; then
// the one waiting longest.
const urgency = (a, b) => rank(a) - rank(b) || severity(b) - severity(a)
  || (b.r10 === 4) - (a.r10 === 4) || when(a) - when(b);
const COMPARE = {
  nowe: (a, b) => when(b) - when(a),
  stare: (a, b) => when(a) - when(b),
  maszyna: (a, b) => String(a.r42).localeCompare(String(b.r42), 'pl') || when(b) - when(a),
  stan: (a, b) => KIND_ORDER.indexOf(stateKind(a.r10, a.r12)) - KIND_ORDER.indexOf(stateKind(b.r10, b.r12))
    || a.r12 - b.r12 || when(b) - when(a),
};
const compareOf = (list, sort) => COMPARE[sort] || (list === 'biezace' ? urgency : null);

export function listTabs(current, onChoose) {
  const buttons = TABS.map(([key, label]) => el('button', {
    type: 'button', class: key === current ? 'tab active' : 'tab', 'aria-pressed': String(key === current),
    dataset: { list: key }, onclick: () => onChoose(key),
  }, label));
  const nav = el('nav', { class: 'tabs', 'aria-label': 'Listy zdarzeń' }, buttons);
  nav.choose = (key) => buttons.forEach((b) => {
    const on = b.dataset.list === key;
    b.classList.toggle('active', on);
    b.setAttribute('aria-pressed', String(on));
  });
  return nav;
}

// The acknowledgements P and F of a closed or planned event, in words on every row.
function flags(row) {
  if (row.r37 === undefined) return null;
  const flag = (name, on) => el('span', { class: on ? 'flag on' : 'flag' },
    on ? `${name} ✓ potwierdzone` : `${name} – brak`);
  return el('span', { class: 'flags' }, 'Potwierdzenia: ', flag('P', row.r37), flag('F', row.r38));
}

// Planned work's days to its date; null for other events.
const dueIn = (row) => (row.r34 === undefined ? null : daysUntil(row.r30));

function overdue(row) {
  const days = dueIn(row);
  return days !== null && days < 0;
}

function dueBadge(row) {
  if (overdue(row)) return el('span', { class: 'badge late' }, icon('clock-alert-outline'), ' po terminie');
  if (dueIn(row) === 0) return el('span', { class: 'badge today' }, 'na dziś');
  return null;
}

function severityBadge(row) {
  if (![0, 4].includes(row.r10) || typeof row.r13 !== 'number') return null;
  const name = severityName(row.r13);
  return name ? el('span', { class: `badge severity sev-${row.r13}` }, icon('alert-outline'), ` waga: ${name}`) : null;
}

// The whole row opens the event (its title link covers it, see the style sheet); the machine's
// page has a button of its own in the row's corner, apart from the title for a gloved finger.
function eventRow(row, list) {
  const name = `[${row.r42}] ${row.r41}`;
  const machine = row.r40 ? multiline(name) : 'bez maszyny';
  const machineLink = row.r40
    ? el('a', { class: 'machine-link', href: `#/maszyna/${row.r40}`, title: `Maszyna ${name.replace(/<br\s*\/?>/gi, ' ')}` },
      icon('factory', `Maszyna ${name.replace(/<br\s*\/?>/gi, ' ')}`))
    : null;
  const times = [];
  if (list === 'planowane') {
    const days = dueIn(row);
    times.push(el('span', {}, 'Termin: ', dateText(row.r30), days === null ? '' : ` (${daysText(days)})`));
    if (row.r39) times.push(el('span', {}, 'Priorytet: ', row.r39));
  } else {
    times.push(el('span', {}, 'Zgłoszono: ', dateText(row.r30)));
    if (row.r31) times.push(el('span', {}, 'Rozpoczęto: ', dateText(row.r31)));
    if (list === 'zamkniete') times.push(el('span', {}, 'Zakończono: ', dateText(row.r36)));
  }
  const who = personName(row.r50);
  const late = list === 'planowane' && overdue(row);
  return el('li', { class: `event mode-${row.r10}${late ? ' overdue' : ''}`, dataset: { id: row.r0 } },
    el('div', { class: 'event-link' },
      el('span', { class: 'event-icon' }, icon(modeIcon(row.r10))),
      el('span', { class: 'event-body' },
        el('a', { class: 'event-title event-open', href: `#/zdarzenie/${row.r0}` }, ...multiline(row.r20 || '(bez tytułu)')),
        el('span', { class: 'event-machine' }, machine, el('span', { class: 'muted' }, ` · nr ${row.r0}`)),
        el('span', { class: 'event-meta' },
          el('span', { class: 'badge' }, modeName(row.r10)),
          stateBadge(row.r10, row.r12),
          dueBadge(row),
          severityBadge(row)),
        el('span', { class: 'event-times' }, ...times),
        flags(row),
        who ? el('span', { class: 'event-who' }, 'Odpowiedzialny: ', who) : null)),
    machineLink);
}

function matches(row, words) {
  if (!words.length) return true;
  const text = searchable(`${row.r0} ${row.r20} ${row.r42} ${row.r41}`.replace(/<br\s*\/?>/gi, ' '));
  return words.every((w) => text.includes(w));
}

// The department, index and order fold away under one line that says which are set, so that a
// phone shows the events; they stand open on a desk and wherever one of them is set.
function foldOf(filterBar) {
  const names = el('span', { class: 'fold-set' });
  const fold = el('details', { class: 'fold' }, el('summary', {}, 'Filtry', names), filterBar);
  const set = () => {
    const chosen = [...filterBar.querySelectorAll('select')].filter((s) => s.value !== '' && s.value !== '0')
      .map((s) => s.selectedOptions[0]?.textContent || '');
    names.textContent = chosen.length ? `: ${chosen.join(', ')}` : '';
    return chosen.length > 0;
  };
  fold.open = set() || window.matchMedia('(min-width: 900px)').matches;
  filterBar.addEventListener('change', set);
  return fold;
}

// state: {list, dept, index, q, sort, fresh}; onSearch(q, sort) when only the view changes.
export function eventsView({ state, filterBar, notice, onChoose, onSearch, onRefresh }) {
  const search = searchField(state.q, 'Numer, tytuł, symbol lub nazwa maszyny.', (q) => { state.q = q; draw(); onSearch(); });
  const sort = select('sort', SORTS, state.sort);
  sort.addEventListener('change', () => { state.sort = sort.value; draw(); onSearch(); });
  filterBar.append(field('Kolejność', sort));
  const fold = foldOf(filterBar);
  search.querySelector('input').placeholder = 'numer, tytuł, maszyna';
  const tabs = listTabs(state.list, onChoose);
  const legend = el('p', { class: 'legend muted' },
    'P i F to dwa potwierdzenia zdarzenia: „✓ potwierdzone” – ktoś je już potwierdził, „– brak” – jeszcze nie.');
  const count = el('p', { class: 'count muted', role: 'status', 'aria-live': 'polite' });
  const box = el('div', { class: 'list-box' });
  let rows = null;
  let known = null;  // each row's id: when it first came with a refresh (0: with the first answer)

  function draw() {
    legend.hidden = state.list === 'biezace';
    sort.options[0].textContent = state.list === 'biezace' ? SORTS[0][1] : SERVER_ORDER;
    if (!rows) return;
    const words = searchable(state.q).split(/\s+/).filter(Boolean);
    const shown = rows.filter((row) => matches(row, words));
    const compare = compareOf(state.list, state.sort);
    if (compare) shown.sort(compare);
    // The event just reported stands first, under the notice that tells of it.
    const made = shown.findIndex((row) => row.r0 === state.fresh);
    if (made > 0) shown.unshift(...shown.splice(made, 1));
    count.textContent = words.length ? `${plural(shown.length, 'Pasuje', 'Pasują', 'Pasuje')} ${shown.length} z ${rows.length}.` : `Zdarzeń na liście: ${rows.length}.`;
    if (!shown.length) {
      box.replaceChildren(el('p', { class: 'empty' }, rows.length ? `Nic nie pasuje do „${state.q.trim()}”.` : 'Brak zdarzeń na tej liście.'));
      return;
    }
    const list = el('ul', { class: 'event-list', id: 'event-list' }, shown.map((row) => eventRow(row, state.list)));
    const now = Date.now();
    for (const item of list.children) {
      const id = Number(item.dataset.id);
      const left = (known?.get(id) || 0) + FRESH_MS - now;
      if (id === state.fresh) item.classList.add('fresh');
      else if (known?.get(id) && left > 0) {
        item.classList.add('fresh');
        setTimeout(() => item.classList.remove('fresh'), left);
      }
    }
    // A refresh keeps the keyboard where it was: on the same link of the same row.
    const focused = box.contains(document.activeElement) && document.activeElement.closest('li[data-id]');
    const which = focused && [...focused.querySelectorAll('a')].indexOf(document.activeElement);
    box.replaceChildren(list);
    if (focused) list.querySelector(`li[data-id="${focused.dataset.id}"]`)?.querySelectorAll('a')[which]?.focus();
  }

  const view = el('section', { class: 'events' },
    heading('Zdarzenia',
      offer('report', el('a', { class: 'button primary', href: '#/zglos' }, icon('plus-circle-outline'), ' Zgłoś')),
      el('button', { type: 'button', class: 'button', onclick: onRefresh }, icon('refresh'), ' Odśwież')),
    notice, tabs, el('div', { class: 'find-bar' }, search, fold), legend, count, box);

  return {
    view,
    // New rows from the server; `marked` marks the ones it did not send before, for a while.
    update(newRows, { marked = false } = {}) {
      const now = Date.now();
      const before = marked && known ? known : new Map();
      known = new Map(newRows.map((r) => [r.r0, before.get(r.r0) ?? (marked && rows ? now : 0)]));
      rows = newRows;
      tabs.choose(state.list);
      draw();
    },
    // The row of the event just made, in view.
    reveal(id) {
      const item = box.querySelector(`li[data-id="${id}"]`);
      if (item) item.scrollIntoView({ block: 'nearest' });
      return item;
    },
  };
}
