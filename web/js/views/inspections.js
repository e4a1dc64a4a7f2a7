// Inspections due this week, and one inspection with its instructions, its machines and the
// form that records it as done.
import { el, icon, multiline } from '../dom.js';
import { field, heading, message, submitting } from './common.js';

export function inspectionsView(rows, notice) {
  const msg = message('ok');
  if (notice) { msg.textContent = notice; msg.hidden = false; }
  return el('section', { class: 'inspections' },
    heading('Przeglądy do wykonania'),
    msg,
    rows.length
      ? el('ul', { class: 'event-list', id: 'inspection-list' }, rows.map((row) =>
        el('li', { class: row.r5.includes('[pt]') ? 'event overdue' : 'event', dataset: { id: row.r0 } },
          el('a', { class: 'event-link', href: `#/przeglad/${row.r0}` },
            el('span', { class: 'event-icon' }, icon('clipboard-check-outline')),
            el('span', { class: 'event-body' },
              el('span', { class: 'event-title' }, ...multiline(row.r1)),
              el('span', { class: 'event-machine' }, ...multiline(row.r2)),
              el('span', { class: 'event-times' }, 'Termin: ', row.r5.replace(' [pt]', ''),
                row.r5.includes('[pt]') ? el('span', { class: 'badge late' }, 'po terminie') : null))))))
      : el('p', { class: 'empty' }, 'Brak przeglądów w najbliższym tygodniu.'));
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
    el('h1', {}, ...multiline(row ? row.r1 : `Przegląd ${instructions.r0}`)),
    row ? el('p', { class: 'event-meta' }, el('span', { class: 'badge' }, row.r2), ' Termin: ', row.r5) : null,
    el('section', {}, el('h2', {}, 'Instrukcja'),
      el('p', {}, ...(instructions.r1 ? multiline(instructions.r1) : ['Brak instrukcji.']))),
    machines.length ? el('section', {}, el('h2', {}, 'Maszyny'),
      el('ul', { class: 'plain' }, machines.map((m) => el('li', {}, el('strong', {}, m.r1), ' ', ...multiline(m.r2))))) : null,
    form);
}
