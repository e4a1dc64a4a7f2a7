// Machines in use and the meter readings of the machines that have a meter.
import { el, icon, multiline } from '../dom.js';
import { field, heading, message, showMessage, submitting } from './common.js';

function readingForm(row, onReading) {
  const value = el('input', { name: 'reading', type: 'number', inputmode: 'numeric', min: '0', step: '1', required: true });
  const msg = message();
  const form = el('form', { class: 'reading', novalidate: true },
    field('Nowy odczyt', value), el('button', { type: 'submit' }, 'Zapisz odczyt'), msg);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const reading = Number(value.value);
    if (value.value === '' || !Number.isFinite(reading) || reading < 0) return showMessage(msg, 'Wpisz odczyt licznika (liczbę).');
    return submitting(form, msg, () => onReading(row, reading));
  });
  return form;
}

export function metersView(rows, onReading) {
  if (!rows.length) return el('p', { class: 'empty' }, 'Brak maszyn z licznikiem.');
  return el('ul', { class: 'cards meters', id: 'meter-list' }, rows.map((row) =>
    el('li', { class: 'card', dataset: { id: row.r0 } },
      el('div', { class: 'machine-name' }, el('strong', {}, row.r1), ' ', ...multiline(row.r2)),
      el('div', { class: 'meter' }, icon('counter'), ' Stan licznika: ', el('strong', { class: 'meter-value' }, String(row.r4))),
      readingForm(row, onReading))));
}

export function machinesView({ tab, machines, meters, filterBar, notice, onTab, onReading }) {
  const msg = message('ok');
  if (notice) showMessage(msg, notice, 'ok');
  const tabs = [['liczniki', `Liczniki (${meters.length})`], ['wszystkie', `Wszystkie (${machines.length})`]];
  return el('section', { class: 'machines' },
    heading('Maszyny'),
    el('nav', { class: 'tabs', 'aria-label': 'Widok maszyn' }, tabs.map(([key, label]) => el('button', {
      type: 'button', class: key === tab ? 'tab active' : 'tab', 'aria-pressed': String(key === tab), onclick: () => onTab(key),
    }, label))),
    filterBar,
    msg,
    tab === 'liczniki'
      ? metersView(meters, onReading)
      : machines.length
        ? el('ul', { class: 'cards machine-list', id: 'machine-list' }, machines.map((m) =>
          el('li', { class: 'card row-card' },
            el('div', { class: 'machine-name' }, el('strong', {}, m.r1), ' ', ...multiline(m.r2)),
            el('a', { class: 'button', href: `#/zglos?maszyna=${m.r0}` }, icon('wrench'), ' Zgłoś'))))
        : el('p', { class: 'empty' }, 'Brak maszyn.'));
}
