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

export function dateText(text) {
  const t = String(text ?? '').trim();
  return t === '' || t === NO_DATE ? '—' : t;
}
