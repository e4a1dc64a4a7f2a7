// Inspections due this week, and one inspection with its instructions, its machines and the
// form that records it as done.
import { el, icon, multiline } from '../dom.js';
import { dueOf } from '../words.js';
import { field, heading, message, submitting, title, offer } from './common.js';

function due(row) {
  const { date, overdue } = dueOf(row.r5);
  return [' Termin: ', date, overdue ? el('span', { class: 'badge late' }, icon('clock-alert-outline'), ' zaległy') : null];
}

function inspectionList(rows) {
  return rows.length
    ? el('ul', { class: 'event-list', id: 'inspection-list' }, rows.map((row) =>
      el('li', { class: dueOf(row.r5).overdue ? 'event overdue' : 'event', dataset: { id: row.r0 } },
        el('a', { class: 'event-link', href: `#/przeglad/${row.r0}` },
          el('span', { class: 'event-icon' }, icon('clipboard-check-outline')),
          el('span', { class: 'event-body' },
            el('span', { class: 'event-title' }, ...multiline(row.r1)),
            el('span', { class: 'event-machine' }, ...multiline(row.r2)),
            el('span', { class: 'event-times' }, ...due(row)))))))
    : el('p', { class: 'empty' }, 'Brak przeglądów w najbliższym tygodniu.');
}

export function inspectionsView(rows, notice) {
  const msg = message('ok');
  if (notice) { msg.textContent = notice; msg.hidden = false; }
  const box = el('div', { class: 'list-box' }, inspectionList(rows));
  return {
    view: el('section', { class: 'inspections' }, heading('Przeglądy do wykonania'), msg, box),
    update(newRows) {
      box.replaceChildren(inspectionList(newRows));
    },
  };
}

export function inspectionView(row, instructions, machines, onDone) {
  const result = el('textarea', { name: 'result', rows: '3' });
  const remarks = el('textarea', { name: 'remarks', rows: '3' });
  const msg = message();
  const form = el('form', { class: 'card action' },
    el('h2', {}, 'Wykonanie przeglądu'),
    field('Wynik', result), field('Uwagi', remarks), msg,
    el('button', { type: 'submit', class: 'primary' }, icon('check-circle-outline'), ' Przegląd wykonany'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submitting(form, msg, () => onDone({ result: result.value, remarks: remarks.value }));
  });
  return el('article', { class: 'inspection' },
    el('a', { href: '#/przeglady', class: 'back' }, icon('arrow-left'), ' Przeglądy'),
    title(...multiline(row.r1)),
    el('p', { class: 'event-meta' }, el('span', { class: 'badge' }, row.r2), ...due(row)),
    el('section', {}, el('h2', {}, 'Instrukcja'),
      el('p', {}, ...(instructions.r1 ? multiline(instructions.r1) : ['Brak instrukcji.']))),
    machines.length ? el('section', {}, el('h2', {}, 'Maszyny'),
      el('ul', { class: 'plain' }, machines.map((m) => el('li', {}, el('strong', {}, m.r1), ' ', ...multiline(m.r2))))) : null,
    offer('inspection', form));
}
