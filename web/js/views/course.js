// An event's course: the history entries that its report and every change of it wrote, oldest
// first, a page at a time ("Pokaż dalsze wpisy"). courseSection answers the element at once; the
// controller that binds courses (bindCourses) fills it when the server has answered and keeps it
// current while it is shown.
import { el, icon, multiline, personName, replace } from '../dom.js';

export function when(iso) {
  return iso ? String(iso).replace('T', ' ').slice(0, 16) : '';
}

// The history keeps each entry in the desktop product's shorthand: "ST: Zgłoszono<br>TA:…" for
// a report, "ST: A  ->  B" for a move, "NN: "A" -> "B"" for a new title. Each line of these forms
// becomes words; a line of any other form stays as written, below them.
const SHORTHAND = [
  [/^ST:\s*(.*?)\s+->\s+(.*)$/, ([, from, to]) => `zmieniono stan (${from} → ${to})`],
  [/^NN:\s*"(.*)"\s*->\s*"(.*)"$/, ([, from, to]) => `zmieniono tytuł („${from}” → „${to}”)`],
  [/^ST:\s*(.*)$/, ([, state]) => (state === 'Zgłoszono' ? 'zgłoszono' : `zgłoszono (stan: ${state})`)],
  // The time of the report, which the entry's own time already says.
  [/^TA:/, () => ''],
];

// An entry as a sentence, "Zgłoszono 2026-12-11 14:17 przez Wójcik Tomasz": what was done, and
// who did it ({what, who}), with the lines of other forms (rest).
export function entryWords(entry) {
  const said = [];
  const rest = [];
  for (const line of String(entry.text ?? '').split(/<br\s*\/?>|\r\n?|\n/i).map((l) => l.trim()).filter(Boolean)) {
    const rule = SHORTHAND.find(([pattern]) => pattern.test(line));
    if (!rule) rest.push(line);
    else if (rule[1](rule[0].exec(line))) said.push(rule[1](rule[0].exec(line)));
  }
  const what = said.join('; ') || 'wpis';
  return { what: `${what[0].toUpperCase()}${what.slice(1)}`, who: personName(entry.user) || 'nieznanego użytkownika', rest };
}

function entryItem(entry) {
  const { what, who, rest } = entryWords(entry);
  return el('li', { class: 'course-entry', dataset: { id: entry.id } },
    el('div', { class: 'course-text' }, what, ' ', el('time', { datetime: entry.time }, when(entry.time)), ' przez ', who),
    rest.length ? el('div', { class: 'course-rest muted' }, ...multiline(rest.join('<br>'))) : null);
}

// The course's element with `show({entries, more})` and `failed(error)` to draw what came, and
// `onMore(handler)` for the button that asks for the next page.
export function courseView() {
  const list = el('ol', { class: 'course plain' });
  const status = el('p', { class: 'loading', role: 'status' }, 'Wczytywanie przebiegu…');
  const more = el('button', { type: 'button', class: 'link', hidden: true }, 'Pokaż dalsze wpisy');
  const section = el('section', { class: 'event-course', 'aria-label': 'Przebieg zdarzenia' },
    el('h2', {}, icon('format-list-bulleted'), ' Przebieg'), status, list, more);
  return {
    section,
    show({ entries, more: further }) {
      replace(list, entries.map(entryItem));
      status.hidden = entries.length > 0;
      status.className = 'empty';
      status.textContent = 'Brak wpisów w historii.';
      more.hidden = !further;
    },
    failed(error) {
      status.hidden = false;
      status.className = 'msg error';
      status.textContent = error.message || String(error);
    },
    onMore(handler) {
      more.addEventListener('click', handler);
    },
  };
}

let bind = () => {};

// `binder(eventId, view)` fills every course drawn from now on.
export function bindCourses(binder) {
  bind = binder;
}

// The course of event `eventId`, as an element to place in a page.
export function courseSection(eventId) {
  const view = courseView();
  bind(eventId, view);
  return view.section;
}
