// Machines in use and the meter readings of the machines that have a meter. A reading that is
// lower than the last one, or far above it, is saved only once the user confirms it.
import { el, icon, multiline } from '../dom.js';
import { numberText, plural, searchable } from '../words.js';
import { field, heading, message, searchField, showMessage, submitting, offer } from './common.js';

// A machine's symbol and name, leading to its page.
function machineName(id, symbol, name) {
  return el('div', { class: 'machine-name' }, el('a', { href: `#/maszyna/${id}` }, el('strong', {}, symbol), ' ', ...multiline(name)));
}

// Without the history of readings, the last one is the measure: a step of more than a tenth of
// it (at least 1000) is far above what a meter moves between two readings.
export function readingWarning(reading, last) {
  if (reading < last) {
    return `Odczyt ${numberText(reading)} jest niższy niż ostatni (${numberText(last)}). Czy licznik wymieniono lub wyzerowano?`;
  }
  const step = reading - last;
  if (step > Math.max(1000, Math.round(last / 10))) {
    return `Odczyt ${numberText(reading)} jest o ${numberText(step)} wyższy niż ostatni (${numberText(last)}) – to dużo jak na jeden odczyt.`;
  }
  return '';
}

function readingForm(row, onReading) {
  const value = el('input', { name: 'reading', type: 'number', inputmode: 'numeric', min: '0', step: '1', required: true });
  const msg = message();
  const ask = el('div', { class: 'confirm', role: 'alert', hidden: true });
  const form = el('form', { class: 'reading', novalidate: true },
    field('Nowy odczyt', value), el('button', { type: 'submit' }, 'Zapisz odczyt'), ask, msg);
  let confirmed = null;  // the value the user confirmed
  value.addEventListener('input', () => { ask.hidden = true; confirmed = null; });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    ask.hidden = true;
    const reading = Number(value.value);
    if (value.value === '' || !Number.isFinite(reading) || reading < 0) return showMessage(msg, 'Wpisz odczyt licznika (liczbę).');
    const warning = readingWarning(reading, Number(form.dataset.last));
    if (warning && confirmed !== reading) {
      ask.replaceChildren(el('p', {}, icon('alert-outline'), ' ', warning),
        el('div', { class: 'row' },
          el('button', { type: 'button', class: 'primary', onclick: () => { confirmed = reading; form.requestSubmit(); } },
            `Tak, zapisz ${numberText(reading)}`),
          el('button', { type: 'button', onclick: () => { ask.hidden = true; value.select(); } }, 'Popraw')));
      ask.hidden = false;
      ask.querySelector('button').focus();
      return undefined;
    }
    return submitting(form, msg, () => onReading(row, reading, Number(form.dataset.last)));
  });
  form.dataset.last = String(row.r4);
  return form;
}

function meterCard(row, onReading) {
  return el('li', { class: 'card', dataset: { id: row.r0, search: searchable(`${row.r1} ${row.r2}`) } },
    machineName(row.r0, row.r1, row.r2),
    el('div', { class: 'meter' }, icon('counter'), ' Stan licznika: ', el('strong', { class: 'meter-value' }, numberText(row.r4))),
    offer('reading', readingForm(row, onReading)));
}

export function machinesView({ tab, machines, meters, filterBar, notice, q = '', onTab, onSearch, onReading }) {
  const msg = message('ok');
  if (notice) showMessage(msg, notice, 'ok');
  const tabs = [['liczniki', `Liczniki (${meters.length})`], ['wszystkie', `Wszystkie (${machines.length})`]];
  const list = tab === 'liczniki'
    ? (meters.length ? el('ul', { class: 'cards meters', id: 'meter-list' }, meters.map((row) => meterCard(row, onReading)))
      : el('p', { class: 'empty' }, 'Brak maszyn z licznikiem.'))
    : machines.length
      ? el('ul', { class: 'cards machine-list', id: 'machine-list' }, machines.map((m) =>
        el('li', { class: 'card row-card', dataset: { id: m.r0, search: searchable(`${m.r1} ${m.r2}`) } },
          machineName(m.r0, m.r1, m.r2),
          offer('report', el('a', { class: 'button', href: `#/zglos?maszyna=${m.r0}` }, icon('wrench'), ' Zgłoś')))))
      : el('p', { class: 'empty' }, 'Brak maszyn.');
  const count = el('p', { class: 'count muted', role: 'status' });
  const narrow = (text) => {
    const words = searchable(text).split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const item of list.children) {
      item.hidden = !words.every((w) => item.dataset.search?.includes(w));
      if (!item.hidden) shown += 1;
    }
    count.textContent = words.length ? `${plural(shown, 'Pasuje', 'Pasują', 'Pasuje')} ${shown} z ${list.children.length}.` : '';
  };
  filterBar.append(searchField(q, 'Symbol lub nazwa maszyny.', (text) => { narrow(text); onSearch(text); }));
  narrow(q);
  return {
    view: el('section', { class: 'machines' },
      heading('Maszyny'),
      el('nav', { class: 'tabs', 'aria-label': 'Widok maszyn' }, tabs.map(([key, label]) => el('button', {
        type: 'button', class: key === tab ? 'tab active' : 'tab', 'aria-pressed': String(key === tab), onclick: () => onTab(key),
      }, label))),
      filterBar,
      msg,
      count,
      list),
    // New readings from the server, written into the cards; what is being typed stays.
    update(rows) {
      for (const row of rows) {
        const card = list.querySelector?.(`li[data-id="${row.r0}"]`);
        if (!card) continue;
        card.querySelector('.meter-value').textContent = numberText(row.r4);
        card.querySelector('form').dataset.last = String(row.r4);
      }
    },
    reveal(id) {
      const card = list.querySelector?.(`li[data-id="${id}"]`);
      if (card) {
        card.classList.add('fresh');
        card.scrollIntoView({ block: 'center' });
      }
    },
  };
}
