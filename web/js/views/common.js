// Pieces that several screens share: headings, the department and index filters, form fields,
// message lines and the busy state of a form.
import { el, icon } from '../dom.js';

export function heading(text, ...extra) {
  return el('div', { class: 'heading' }, el('h1', {}, text), ...extra);
}

export function message(kind = 'error') {
  return el('p', { class: `msg ${kind}`, role: kind === 'error' ? 'alert' : 'status', hidden: true });
}

export function showMessage(node, text, kind = 'error') {
  node.className = `msg ${kind}`;
  node.textContent = text;
  node.hidden = !text;
}

export function errorBox(error, onRetry) {
  return el('div', { class: 'msg error', role: 'alert' },
    icon('alert-circle-outline'), ' ', error.message || String(error),
    onRetry ? el('button', { type: 'button', class: 'link', onclick: onRetry }, 'Spróbuj ponownie') : null);
}

export function loading() {
  return el('p', { class: 'loading' }, 'Wczytywanie…');
}

export function field(label, input, hint) {
  return el('label', { class: 'field' }, el('span', {}, label), input, hint ? el('small', {}, hint) : null);
}

export function select(name, options, value) {
  const node = el('select', { name });
  for (const [v, text] of options) node.append(el('option', { value: String(v) }, text));
  if (value !== undefined) node.value = String(value);
  return node;
}

// Department and index choosers; onChange gets {dept, index}.
export function filters(depts, indexes, current, onChange) {
  const dept = select('dept', [[0, 'Wszystkie wydziały'], ...depts.map((d) => [d.id, d.name])], current.dept);
  const index = select('index', [[0, 'Wszystkie indeksy'], ...indexes.map((d) => [d.id, d.name])], current.index);
  const changed = () => onChange({ dept: Number(dept.value), index: Number(index.value) });
  dept.addEventListener('change', changed);
  index.addEventListener('change', changed);
  return el('div', { class: 'filters' }, field('Wydział', dept), field('Indeks', index));
}

// Runs an action for a form: the button waits, a failure is shown in words and the fields keep
// what was typed.
export async function submitting(form, msg, action) {
  const buttons = form.querySelectorAll('button');
  buttons.forEach((b) => { b.disabled = true; });
  showMessage(msg, '');
  form.setAttribute('aria-busy', 'true');
  try {
    return await action();
  } catch (error) {
    showMessage(msg, error.message || String(error));
    return undefined;
  } finally {
    form.removeAttribute('aria-busy');
    buttons.forEach((b) => { b.disabled = false; });
  }
}
