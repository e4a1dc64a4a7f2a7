// Reporting a failure, a job, a note or a request on a machine.
import { el } from '../dom.js';
import { modeName, NEW_MODES, plural, searchable } from '../words.js';
import { field, heading, message, offer, select, showMessage, submitting } from './common.js';
import { may } from '../session.js';

const machineLabel = (m) => `[${m.r1}] ${m.r2}`.replace(/<br\s*\/?>/gi, ' ');

// A machine picked by typing: the field suggests the machines whose symbol or name holds what
// was typed (a datalist: arrows and Enter choose), and takes a machine that is the only one to
// match as well as one chosen from the suggestions.
export function machinePicker(machines, chosen = 0) {
  const labels = machines.map((m) => [m, machineLabel(m), searchable(machineLabel(m))]);
  const input = el('input', {
    name: 'machine', list: 'machine-options', autocomplete: 'off', spellcheck: 'false',
    placeholder: 'symbol lub nazwa, np. FRZ', 'aria-describedby': 'machine-picked',
  });
  const options = el('datalist', { id: 'machine-options' }, labels.map(([, label]) => el('option', { value: label })));
  const picked = el('small', { id: 'machine-picked', 'aria-live': 'polite' });
  let id = 0;
  const resolve = () => {
    const text = input.value.trim();
    const words = searchable(text).split(/\s+/).filter(Boolean);
    const exact = labels.find(([, label]) => label === text);
    const found = exact ? [exact] : words.length ? labels.filter(([, , s]) => words.every((w) => s.includes(w))) : [];
    id = found.length === 1 ? found[0][0].r0 : 0;
    if (!text) picked.textContent = `Wpisz symbol lub część nazwy i wybierz jedną z ${machines.length} maszyn.`;
    else if (id) picked.textContent = `Wybrano: ${found[0][1]}`;
    else if (found.length) {
      const n = found.length;
      picked.textContent = `${plural(n, 'Pasuje', 'Pasują', 'Pasuje')} ${n} ${plural(n, 'maszyna', 'maszyny', 'maszyn')} – wybierz jedną z listy.`;
    }
    else picked.textContent = 'Żadna maszyna nie pasuje.';
  };
  const start = machines.find((m) => m.r0 === chosen);
  if (start) input.value = machineLabel(start);
  input.addEventListener('input', resolve);
  input.addEventListener('change', () => {
    resolve();
    const match = labels.find(([m]) => m.r0 === id);
    if (match) input.value = match[1];  // a unique match becomes the machine's full name
  });
  resolve();
  return { node: el('div', { class: 'field picker' }, el('label', { for: 'machine-input' }, 'Maszyna'), input, options, picked), input, value: () => id };
}

// `draft`: what was typed before ({mode, machine, title, description}, the machine as typed),
// put back in the fields; with `draft.send` the report is sent at once. `onDraft(draft)` hears
// every change of the fields, and the sending (send: true).
export function reportView(machines, { machine = 0, draft = null, onDraft = () => {}, onReport }) {
  const mode = select('mode', NEW_MODES.map((m) => [m, modeName(m)]), 0);
  const which = machinePicker(machines, machine);
  which.input.id = 'machine-input';
  const title = el('input', { name: 'title', maxlength: '500', required: true, autocomplete: 'off' });
  const description = el('textarea', { name: 'description', rows: '4' });
  const msg = message();
  const form = el('form', { class: 'card report', novalidate: true },
    field('Rodzaj', mode),
    which.node,
    field('Tytuł', title, 'Krótko: co się dzieje.'),
    field('Opis', description),
    msg,
    el('button', { type: 'submit', class: 'primary' }, 'Zgłoś'));
  const typed = (send = false) => ({
    mode: Number(mode.value), machine: which.input.value, title: title.value, description: description.value, send,
  });
  if (draft) {
    mode.value = String(draft.mode);
    which.input.value = draft.machine;
    which.input.dispatchEvent(new Event('change'));
    title.value = draft.title;
    description.value = draft.description;
  }
  form.addEventListener('input', () => onDraft(typed()));
  form.addEventListener('change', () => onDraft(typed()));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    onDraft(typed(true));
    if (!which.value()) {
      which.input.focus();
      return showMessage(msg, 'Wybierz maszynę z listy.');
    }
    if (title.value.trim() === '') return showMessage(msg, 'Wpisz tytuł zgłoszenia.');
    return submitting(form, msg, () => onReport({
      mode: Number(mode.value), machine: which.value(), title: title.value.trim(), description: description.value,
    }));
  });
  // Once the form is on the screen: a form that is not is never sent.
  if (draft?.send && may('report')) setTimeout(() => { if (form.isConnected) form.requestSubmit(); });
  // Reached by its address without the right: the form is not offered, and the screen says why.
  return el('section', {}, heading('Nowe zgłoszenie'),
    draft ? el('p', { class: 'msg info', role: 'status' }, draft.send
      ? 'Wysyłam zgłoszenie wpisane przed ponownym zalogowaniem.' : 'Przywrócono to, co było wpisane.') : null,
    may('report') ? null : el('p', { class: 'msg info', role: 'status' }, 'Nie masz uprawnień do zgłaszania.'),
    offer('report', form));
}
