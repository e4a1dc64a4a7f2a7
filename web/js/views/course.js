// An event's course: the history entries that its report and every change of it wrote, oldest
// first, a page at a time ("Pokaż dalsze wpisy"). courseSection answers the element at once; the
// controller that binds courses (bindCourses) fills it when the server has answered and keeps it
// current while it is shown.
import { el, icon, multiline, personName, replace } from '../dom.js';

export function when(iso) {
  return iso ? String(iso).replace('T', ' ').slice(0, 16) : '';
}

function entryItem(entry) {
  return el('li', { class: 'course-entry', dataset: { id: entry.id } },
    el('div', { class: 'course-when' },
      el('time', { datetime: entry.time }, when(entry.time)), ' · ', personName(entry.user) || 'nieznany użytkownik'),
    el('div', { class: 'course-text' }, ...multiline(String(entry.text).replace(/ {2}-> {2}/g, ' → '))));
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
