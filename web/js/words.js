// The interface's fixed texts for the codes the server answers.

const FAILURE_STATES = ['Zgłoszono', 'Oczekiwanie na dostęp', 'Diagnostyka / Naprawa', 'Zawieszone',
  'Oczekiwanie na części', 'Oczekiwanie na serwis', 'Oczekiwanie na testy', 'Testy', 'Zakończono'];
const JOB_STATES = ['Zgłoszono', 'Przygotowanie', 'W realizacji', 'Zakończono'];
const NOTE_STATES = ['Otwarta', 'Wykonana'];

export const MODES = {
  0: { name: 'Awaria', icon: 'wrench' },
  1: { name: 'Zlecenie', icon: 'elevator' },
  2: { name: 'Notatka', icon: 'comment-alert-outline' },
  3: { name: 'Zgłoszenie', icon: 'bell-ring-outline' },
  4: { name: 'Awaria BHP', icon: 'security' },
  5: { name: 'Zlecenie dodatkowe', icon: 'tooltip-plus-outline' },
  6: { name: 'Przegląd', icon: 'clipboard-check-outline' },
  7: { name: 'Konserwacja planowa', icon: 'calendar-check' },
  8: { name: 'Pozycja planu', icon: 'calendar' },
};

export function modeName(mode) {
  return MODES[mode]?.name ?? `Rodzaj ${mode}`;
}

const OTHER_MODE = { icon: 'help-circle-outline' };

export function modeIcon(mode) {
  return (MODES[mode] ?? OTHER_MODE).icon;
}

// The states an event of this mode can be moved to, as [value, name] pairs.
export function statesOf(mode) {
  let names = [];
  if (mode === 0 || mode === 4) names = FAILURE_STATES;
  else if (mode === 1 || mode === 5) names = JOB_STATES;
  else if (mode === 2) names = NOTE_STATES;
  return names.map((name, value) => [value, name]);
}

export function stateName(mode, state) {
  const found = statesOf(mode).find(([value]) => value === state);
  if (found) return found[1];
  if (mode === 3) return 'Nowe';
  if (mode >= 6) return 'Zaplanowane';
  return `Stan ${state}`;
}

export function finalState(mode) {
  const states = statesOf(mode);
  return states.length ? states[states.length - 1][0] : 0;
}

// Modes that the event command creates and changes.
export const EDITABLE_MODES = [0, 1, 2, 3, 4, 5];
// What a new report can be.
export const NEW_MODES = [0, 1, 3, 2, 4, 5];
// What a request can become.
export const TARGET_MODES = [0, 1, 2, 4, 5];

export const NO_DATE = '-- -- --';

// One form for every date and time shown: "2026-12-14 08:45" (no seconds, no weekday), or the
// date alone when the server sends no time. The server writes "2026-12-14(Pn) 08:45:00".
const SERVER_DATE = /^(\d{4}-\d\d-\d\d)(?:\([^)]*\))?\s*(?:(\d\d:\d\d)(?::\d\d)?)?/;

export function dateText(text) {
  const t = String(text ?? '').trim();
  if (t === '' || t === NO_DATE) return '—';
  const m = SERVER_DATE.exec(t);
  return m ? (m[2] ? `${m[1]} ${m[2]}` : m[1]) : t;
}

function two(n) {
  return String(n).padStart(2, '0');
}

// A moment of this browser's clock in the same form; the hour alone for today.
export function momentText(ms, now = Date.now()) {
  const d = new Date(ms);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (d.toDateString() === new Date(now).toDateString()) return time;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${time}`;
}

// How long ago, in words: "przed chwilą", "3 min temu", "2 godz. temu".
export function agoText(ms, now = Date.now()) {
  const minutes = Math.floor((now - ms) / 60000);
  if (minutes < 1) return 'przed chwilą';
  if (minutes < 60) return `${minutes} min temu`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} godz. temu`;
  return `${Math.floor(hours / 24)} dni temu`;
}

// A whole number grouped by thousands with a non-breaking space, as Polish writes it: 14 413.
export function numberText(n) {
  const sign = n < 0 ? '-' : '';
  return sign + String(Math.round(Math.abs(Number(n) || 0))).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
}

// The severity of a failure: the lists answer its code (0 to 3), the event its text.
const SEVERITIES = ['niska', 'średnia', 'poważna', 'krytyczna'];

export function severityName(value) {
  if (typeof value === 'number') return SEVERITIES[value] ?? '';
  const m = /^\s*(\d)\s*-\s*(.+)$/.exec(String(value ?? ''));
  return m ? m[2].trim() : String(value ?? '').trim();
}

export function severityLevel(value) {
  if (typeof value === 'number') return value;
  const m = /^\s*(\d)/.exec(String(value ?? ''));
  return m ? Number(m[1]) - 1 : 0;
}

// What a state means at a glance, besides its name: each kind has its colour and its icon.
export const STATE_KINDS = {
  new: { icon: 'alert-circle-outline' },
  work: { icon: 'progress-wrench' },
  wait: { icon: 'pause-circle-outline' },
  done: { icon: 'check-circle-outline' },
  plan: { icon: 'calendar-clock' },
};

export function stateKind(mode, state) {
  if (mode >= 6) return 'plan';
  if (mode === 3) return 'new';
  if (state === finalState(mode)) return 'done';
  if (state === 0) return 'new';
  if (mode === 0 || mode === 4) return [2, 7].includes(state) ? 'work' : 'wait';
  return 'work';
}

// The kind of an event for the wall screen: failures, jobs, notes and requests, planned work.
export function modeKind(mode) {
  if (mode === 0 || mode === 4) return 'failure';
  if (mode === 1 || mode === 5) return 'job';
  if (mode === 2 || mode === 3) return 'note';
  return 'plan';
}

// Whole days from today (this browser's calendar) to the date of a server's date-time
// ("2026-12-10(Cz) "): 0 today, -1 yesterday, 1 tomorrow; null without a date. The planned list
// carries its own count (r34), one day off; the count is made here from the date instead.
export function daysUntil(text, now = new Date()) {
  const m = /^(\d{4})-(\d\d)-(\d\d)/.exec(String(text ?? '').trim());
  if (!m) return null;
  const due = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((due - today) / 86400000);
}

// The same count in words: "dziś", "jutro", "za 3 dni", "wczoraj", "3 dni temu".
export function daysText(days) {
  if (days === 0) return 'dziś';
  if (days === 1) return 'jutro';
  if (days === -1) return 'wczoraj';
  return days > 0 ? `za ${days} dni` : `${-days} dni temu`;
}

// An inspection's due date as the list answers it: "2026-12-11 [pt]" when it lies before today.
export function dueOf(text) {
  const t = String(text ?? '');
  return { date: dateText(t.replace(/\s*\[pt\]\s*/, ' ')), overdue: t.includes('[pt]') };
}

// Letters without their marks and in lower case, so that "lozysko" finds "Łożysko".
export function searchable(text) {
  return String(text ?? '').toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/ł/g, 'l');
}

// The Polish form of a noun after a number: 1 maszyna, 2 maszyny, 5 maszyn.
export function plural(n, one, few, many) {
  if (n === 1) return one;
  const tens = n % 100;
  return n % 10 >= 2 && n % 10 <= 4 && (tens < 12 || tens > 14) ? few : many;
}
