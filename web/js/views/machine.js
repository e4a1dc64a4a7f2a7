// A machine's page (#/maszyna/<id>): its data, its meter with the newest readings, its open
// events and its closed ones a page at a time (?strona=N).
import { el, icon, multiline, personName, replace } from '../dom.js';
import { heading, offer } from './common.js';
import { when } from './course.js';
import { readingsChart } from './figures.js';

function number(value) {
  return Number(value).toLocaleString('pl-PL', { maximumFractionDigits: 2 });
}

function facts(machine) {
  const rows = [
    ['Symbol', machine.symbol],
    ['Wydział', machine.department || '–'],
    ['Typ', machine.type || '–'],
    ['Indeksy', machine.indexes.map((i) => i.name).join(', ') || '–'],
    ['W użyciu', machine.in_use ? 'tak' : 'nie'],
    ['Nr fabryczny', machine.serial || '–'],
    ['Nr ewidencyjny', machine.inventory || '–'],
  ];
  return el('dl', { class: 'facts' }, rows.map(([term, value]) => [el('dt', {}, term), el('dd', {}, ...multiline(value))]));
}

function meterSection(meter) {
  if (!meter.present) return el('p', { class: 'empty' }, 'Maszyna nie ma licznika.');
  return el('section', { class: 'machine-meter', 'aria-label': 'Licznik' },
    el('h2', {}, icon('counter'), ' Licznik'),
    el('p', {}, 'Stan licznika: ', el('strong', { class: 'meter-value' }, number(meter.reading))),
    // The table of readings below is the chart's numbers.
    meter.readings.length > 1 ? el('figure', { class: 'readings-figure' }, readingsChart('Odczyty licznika w czasie', meter.readings)) : null,
    meter.readings.length
      ? el('div', { class: 'table-scroll' }, el('table', { class: 'readings' },
        el('caption', {}, 'Ostatnie odczyty'),
        el('thead', {}, el('tr', {}, ['Data', 'Odczyt', 'Poprzedni', 'Kto'].map((t) => el('th', { scope: 'col' }, t)))),
        el('tbody', {}, meter.readings.map((r) => el('tr', { dataset: { id: r.id } },
          el('td', {}, el('time', { datetime: r.time }, when(r.time))),
          el('td', { class: 'num' }, number(r.value)),
          el('td', { class: 'num' }, number(r.previous)),
          el('td', {}, personName(r.user)))))))
      : el('p', { class: 'empty' }, 'Brak odczytów.'));
}

function eventList(rows, empty) {
  if (!rows.length) return el('p', { class: 'empty' }, empty);
  return el('ul', { class: 'event-list machine-events' }, rows.map((e) => el('li', { class: 'card', dataset: { id: e.id } },
    el('a', { href: `#/zdarzenie/${e.id}` }, el('strong', {}, `#${e.id} `), ...multiline(e.title)),
    el('div', { class: 'event-meta' },
      e.state_name ? [el('span', { class: 'state' }, e.state_name), ' · '] : null,
      // Inspections (6) and planned work (7) are due then, not reported.
      `${e.mode === 6 || e.mode === 7 ? 'Termin' : 'Zgłoszono'} ${when(e.reported)}`,
      e.closed ? ` · zakończono ${when(e.closed)}` : '',
      e.user ? ` · ${personName(e.user)}` : ''))));
}

function pager(id, page, more) {
  const link = (to, label) => el('a', { class: 'button', href: `#/maszyna/${id}?strona=${to}` }, label);
  if (page === 0 && !more) return null;
  return el('nav', { class: 'pager', 'aria-label': 'Strony zakończonych zdarzeń' },
    page > 0 ? link(page - 1, 'Nowsze') : null,
    el('span', {}, ` Strona ${page + 1} `),
    more ? link(page + 1, 'Starsze') : null);
}

function render(answer) {
  const { machine, meter } = answer;
  return [
    heading(`${machine.symbol} ${machine.name}`.trim(),
      el('a', { class: 'button', href: `#/wskazniki?okres=365&maszyna=${machine.id}` }, icon('counter'), ' Wskaźniki'),
      offer('report', el('a', { class: 'button', href: `#/zglos?maszyna=${machine.id}` }, icon('wrench'), ' Zgłoś'))),
    facts(machine),
    meterSection(meter),
    el('section', { 'aria-label': 'Zdarzenia bieżące' }, el('h2', {}, 'Zdarzenia bieżące'),
      eventList(answer.current, 'Brak otwartych zdarzeń.')),
    el('section', { 'aria-label': 'Zdarzenia zakończone' }, el('h2', {}, 'Zdarzenia zakończone'),
      eventList(answer.past, 'Brak zakończonych zdarzeń.'),
      pager(machine.id, answer.page, answer.more)),
  ];
}

// The page of machine `id`: `show(answer)` draws the server's answer ({machine, meter, current,
// past, page, more}) in place of what the page showed.
export function machineView(id) {
  const section = el('section', { class: 'machine-page', dataset: { machine: id } });
  return { section, show: (answer) => replace(section, render(answer)) };
}
