// An event's course: the history entries that its report and every change of it wrote, oldest
// first, a page at a time ("Pokaż dalsze wpisy"), kept current while it is shown. courseSection
// answers the element at once and fills it when the server has answered.
import { call } from '../api.js';
import { el, icon, multiline, personName, replace } from '../dom.js';
import { whileShown } from '../live.js';

const PAGE = 50;

export function when(iso) {
  return iso ? String(iso).replace('T', ' ').slice(0, 16) : '';
}

function entryItem(entry) {
  return el('li', { class: 'course-entry', dataset: { id: entry.id } },
    el('div', { class: 'course-when' },
      el('time', { datetime: entry.time }, when(entry.time)), ' · ', personName(entry.user) || 'nieznany użytkownik'),
    el('div', { class: 'course-text' }, ...multiline(String(entry.text).replace(/ {2}-> {2}/g, ' → '))));
}

export function courseSection(eventId) {
  const list = el('ol', { class: 'course plain' });
  const status = el('p', { class: 'loading', role: 'status' }, 'Wczytywanie przebiegu…');
  const more = el('button', { type: 'button', class: 'link', hidden: true }, 'Pokaż dalsze wpisy');
  const section = el('section', { class: 'event-course', 'aria-label': 'Przebieg zdarzenia' },
    el('h2', {}, icon('format-list-bulleted'), ' Przebieg'), status, list, more);
  let pages = 1;

  async function load() {
    try {
      const entries = [];
      let page = 0;
      let answer;
      do {
        answer = await call('get_event_course', { id: eventId, limit: PAGE, page });
        entries.push(...answer.entries);
        page += 1;
      } while (answer.more && page < pages);
      replace(list, entries.map(entryItem));
      status.hidden = entries.length > 0;
      status.className = 'empty';
      status.textContent = 'Brak wpisów w historii.';
      more.hidden = !answer.more;
    } catch (error) {
      status.hidden = false;
      status.className = 'msg error';
      status.textContent = error.message || String(error);
    }
  }
  more.addEventListener('click', () => {
    pages += 1;
    load();
  });
  whileShown(section, () => load());
  load();
  return section;
}
