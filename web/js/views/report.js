// Reporting a failure, a job, a note or a request on a machine.
import { el } from '../dom.js';
import { modeName, NEW_MODES } from '../words.js';
import { field, heading, message, select, showMessage, submitting } from './common.js';

export function reportView(machines, { machine = 0, onReport }) {
  const mode = select('mode', NEW_MODES.map((m) => [m, modeName(m)]), 0);
  const which = select('machine', [[0, '— wybierz maszynę —'], ...machines.map((m) => [m.r0, `[${m.r1}] ${m.r2}`])], machine);
  const title = el('input', { name: 'title', maxlength: '500', required: true, autocomplete: 'off' });
  const description = el('textarea', { name: 'description', rows: '4' });
  const msg = message();
  const form = el('form', { class: 'card report', novalidate: true },
    field('Rodzaj', mode),
    field('Maszyna', which),
    field('Tytuł', title, 'Krótko: co się dzieje.'),
    field('Opis', description),
    msg,
    el('button', { type: 'submit', class: 'primary' }, 'Zgłoś'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (Number(which.value) === 0) return showMessage(msg, 'Wybierz maszynę.');
    if (title.value.trim() === '') return showMessage(msg, 'Wpisz tytuł zgłoszenia.');
    return submitting(form, msg, () => onReport({
      mode: Number(mode.value), machine: Number(which.value), title: title.value.trim(), description: description.value,
    }));
  });
  return el('section', {}, heading('Nowe zgłoszenie'), form);
}
