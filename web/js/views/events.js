// The three event lists: current, closed in the last 30 days and planned.
import { el, icon, multiline, personName } from '../dom.js';
import { modeName, modeIcon, stateName, dateText } from '../words.js';
import { heading } from './common.js';

const TABS = [
  ['biezace', 'Bieżące'],
  ['zamkniete', 'Zamknięte (30 dni)'],
  ['planowane', 'Planowane'],
];

export function listTabs(current, onChoose) {
  return el('nav', { class: 'tabs', 'aria-label': 'Listy zdarzeń' },
    TABS.map(([key, label]) => el('button', {
      type: 'button', class: key === current ? 'tab active' : 'tab', 'aria-pressed': String(key === current),
      onclick: () => onChoose(key),
    }, label)));
}

function flags(row) {
  if (row.r37 === undefined) return null;
  return el('span', { class: 'flags' },
    el('span', { class: row.r37 ? 'flag on' : 'flag', title: 'Potwierdzenie P' }, row.r37 ? 'P ✓' : 'P –'),
    el('span', { class: row.r38 ? 'flag on' : 'flag', title: 'Potwierdzenie F' }, row.r38 ? 'F ✓' : 'F –'));
}

function eventRow(row, list) {
  const machine = row.r40 ? `[${row.r42}] ${row.r41}` : 'bez maszyny';
  const times = [el('span', {}, 'Zgłoszono: ', dateText(row.r30))];
  if (list === 'planowane') {
    times[0] = el('span', {}, 'Termin: ', dateText(row.r30), row.r34 ? ` (${row.r34})` : '');
    if (row.r39) times.push(el('span', {}, 'Priorytet: ', row.r39));
  } else {
    if (row.r31) times.push(el('span', {}, 'Rozpoczęto: ', dateText(row.r31)));
    if (list === 'zamkniete') times.push(el('span', {}, 'Zakończono: ', dateText(row.r36)));
  }
  const who = personName(row.r50);
  return el('li', { class: `event mode-${row.r10}`, dataset: { id: row.r0 } },
    el('a', { href: `#/zdarzenie/${row.r0}`, class: 'event-link' },
      el('span', { class: 'event-icon' }, icon(modeIcon(row.r10))),
      el('span', { class: 'event-body' },
        el('span', { class: 'event-title' }, ...multiline(row.r20 || '(bez tytułu)')),
        el('span', { class: 'event-machine' }, ...multiline(machine)),
        el('span', { class: 'event-meta' },
          el('span', { class: 'badge' }, modeName(row.r10)),
          el('span', { class: 'badge state' }, stateName(row.r10, row.r12)),
          flags(row)),
        el('span', { class: 'event-times' }, ...times),
        who ? el('span', { class: 'event-who' }, 'Odpowiedzialny: ', who) : null)));
}

export function eventsView({ list, rows, filterBar, onChoose, onRefresh }) {
  return el('section', { class: 'events' },
    heading('Zdarzenia',
      el('a', { class: 'button primary', href: '#/zglos' }, icon('plus-circle-outline'), ' Zgłoś'),
      el('button', { type: 'button', class: 'button', onclick: onRefresh }, icon('refresh'), ' Odśwież')),
    listTabs(list, onChoose),
    filterBar,
    rows.length
      ? el('ul', { class: 'event-list', id: 'event-list' }, rows.map((row) => eventRow(row, list)))
      : el('p', { class: 'empty' }, 'Brak zdarzeń na tej liście.'));
}
