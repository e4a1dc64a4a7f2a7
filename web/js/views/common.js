// Pieces that several screens share: headings, the department and index filters, form fields,
// message lines, the busy state of a form, and actions offered by the user's rights.
import { el, icon } from '../dom.js';
import { may } from '../session.js';
import { STATE_KINDS, stateKind, stateName } from '../words.js';

// The one way a screen offers an action: `node` is hidden when the user may not do `action`.
export function offer(action, node) {
  if (node && !may(action)) node.hidden = true;
  return node;
}

// Every screen's h1 takes the focus when the screen opens (tabindex -1: by script, not by Tab).
export function title(...children) {
  return el('h1', { tabindex: '-1' }, ...children);
}

export function heading(text, ...extra) {
  return el('div', { class: 'heading' }, title(text), ...extra);
}

// A state in words, with the colour and icon of its kind (new, in progress, waiting, done,
// planned): never the colour alone.
export function stateBadge(mode, state, props = {}) {
  const kind = stateKind(mode, state);
  return el('span', { class: `badge state state-${kind}`, ...props }, icon(STATE_KINDS[kind].icon), ' ', stateName(mode, state));
}

// The screen for an address that names nothing.
export function notFound(text = 'Nie ma takiej strony.') {
  return el('section', { class: 'not-found' },
    title('Nie znaleziono'),
    el('p', { class: 'msg error', role: 'alert' }, text),
    el('p', {}, el('a', { href: '#/zdarzenia', class: 'button primary' }, icon('arrow-left'), ' Wróć do listy zdarzeń')));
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

// A notice after an action: its words, and a link to what was made.
export function noticeBox(notice) {
  if (!notice) return null;
  const { text, link } = typeof notice === 'string' ? { text: notice } : notice;
  return el('p', { class: 'msg ok', role: 'status' }, icon('check-circle-outline'), ' ', text,
    link ? [' ', el('a', { href: link[0] }, link[1])] : null);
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

// Calls `action` once the calls have stopped for `ms`: a select walked through with the arrow
// keys changes at every key, and only where the user stops is fetched.
export function settled(action, ms = 400) {
  let timer = 0;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => action(...args), ms);
  };
}

// Department and index choosers; onChange gets {dept, index}. `extra` are more fields of the
// same bar (a search, a sort).
export function filters(depts, indexes, current, onChange, ...extra) {
  const dept = select('dept', [[0, 'Wszystkie wydziały'], ...depts.map((d) => [d.id, d.name])], current.dept);
  const index = select('index', [[0, 'Wszystkie indeksy'], ...indexes.map((d) => [d.id, d.name])], current.index);
  const changed = settled(() => onChange({ dept: Number(dept.value), index: Number(index.value) }));
  dept.addEventListener('change', changed);
  index.addEventListener('change', changed);
  return el('div', { class: 'filters' }, field('Wydział', dept), field('Indeks', index), ...extra);
}

// A search field that filters what is already shown, as the user types.
export function searchField(value, hint, onSearch) {
  const input = el('input', { name: 'search', type: 'search', value, autocomplete: 'off', enterkeyhint: 'search' });
  input.addEventListener('input', settled(() => onSearch(input.value), 150));
  input.addEventListener('keydown', (event) => { if (event.key === 'Enter') event.preventDefault(); });
  return field('Szukaj', input, hint);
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
