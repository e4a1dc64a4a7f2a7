// One event in full, with its photos and what can be done with it.
import { el, icon, multiline, brToLines, personName } from '../dom.js';
import { photoUrl } from '../api.js';
import { modeName, modeIcon, statesOf, dateText, momentText, severityName, severityLevel, TARGET_MODES, EDITABLE_MODES } from '../words.js';
import { photoKeys } from '../model.js';
import { field, message, select, showMessage, stateBadge, submitting, title as screenTitle } from './common.js';

function facts(ev) {
  const rows = [
    ['Maszyna', ev.r40 ? `[${ev.r42}] ${ev.r41}` : 'bez maszyny'],
    ['Wydział', ev.r53],
    ['Nr inwentarzowy', ev.r43],
    ['Nr fabryczny', ev.r44],
    ['Klasa ABC', ev.r40 ? ev.r48 : ''],
    ['Waga', [0, 4].includes(ev.r10) ? severityName(ev.r13) : ''],
    ['Priorytet', ev.r10 >= 7 ? ev.r49 : ''],
    ['Odpowiedzialny', personName(ev.r50)],
  ].filter(([, value]) => value);
  return el('dl', { class: 'facts' }, rows.map(([name, value]) => [el('dt', {}, name), el('dd', {}, ...multiline(value))]));
}

function course(ev) {
  // Planned work has a due date where other events have the time they were reported.
  const planned = ev.r10 >= 6;
  return el('section', { class: 'course', 'aria-label': 'Przebieg' },
    el('h2', {}, 'Przebieg'),
    el('ol', { class: 'timeline', id: 'event-course' },
      el('li', {}, el('strong', {}, planned ? 'Termin' : 'Zgłoszono'), ' ', dateText(ev.r30)),
      el('li', {}, el('strong', {}, 'Rozpoczęto'), ' ', dateText(ev.r31)),
      el('li', {}, el('strong', {}, 'Zakończono'), ' ', dateText(ev.r32)),
      el('li', { class: 'now' }, el('strong', {}, 'Stan'), ' ', stateBadge(ev.r10, ev.r12))));
}

// On paper the event is a work order: what was done, the parts, who and when, by hand.
function sheetEnd() {
  const line = (label) => el('div', { class: 'sheet-line' }, el('span', {}, label));
  return el('section', { class: 'print-only sheet-end', 'aria-hidden': 'true' },
    el('h2', {}, 'Wykonanie'),
    line('Wykonane czynności'), line(''), line('Użyte części'),
    el('div', { class: 'sheet-sign' }, line('Wykonał'), line('Data'), line('Podpis')));
}

function photos(ev) {
  const items = [];
  if (ev.r46 > 0) items.push([ev.r46, 'Zdjęcie maszyny']);
  for (const key of photoKeys(ev.r21)) items.push([key, `Zdjęcie ${key}`]);
  if (!items.length) return null;
  return el('section', { class: 'photos', 'aria-label': 'Zdjęcia' },
    el('h2', {}, 'Zdjęcia'),
    el('div', { class: 'photo-grid' }, items.map(([key, label]) =>
      el('figure', {}, el('a', { href: photoUrl(key), target: '_blank', rel: 'noopener' },
        el('img', { src: photoUrl(key), alt: label, loading: 'lazy', dataset: { fid: key } })),
      el('figcaption', {}, label)))));
}

function actionForm(title, children, run) {
  const msg = message();
  const form = el('form', { class: 'card action' }, el('h2', {}, title), ...children, msg);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submitting(form, msg, () => run(form, msg));
  });
  return form;
}

function stateForm(ev, onState) {
  const states = statesOf(ev.r10);
  const choose = select('state', states.map(([v, n]) => [v, `${v} – ${n}`]), ev.r12);
  return actionForm('Zmień stan', [field('Nowy stan', choose),
    el('button', { type: 'submit', class: 'primary' }, 'Zmień stan')],
  () => onState(Number(choose.value)));
}

function convertForm(onConvert) {
  const mode = select('mode', TARGET_MODES.map((m) => [m, modeName(m)]), 0);
  const state = el('select', { name: 'state' });
  const fill = () => {
    const states = statesOf(Number(mode.value));
    state.replaceChildren(...states.map(([v, n]) => el('option', { value: String(v) }, `${v} – ${n}`)));
  };
  mode.addEventListener('change', fill);
  fill();
  return actionForm('Przekształć zgłoszenie w zdarzenie', [field('Rodzaj', mode), field('Stan', state),
    el('button', { type: 'submit', class: 'primary' }, 'Przekształć')],
  () => onConvert(Number(mode.value), Number(state.value)));
}

// Both versions side by side, when the stored title or description changed after the page
// was opened: the user chooses, nothing is overwritten unseen.
function conflictBox(stored, mine, onMine, onStored) {
  const version = (heading, t, d) => el('div', { class: 'version' }, el('h3', {}, heading),
    el('p', {}, el('strong', {}, 'Tytuł: '), t || '(pusty)'),
    el('p', { class: 'version-text' }, el('strong', {}, 'Opis: '), ...(d ? multiline(d.replace(/\n/g, '<br>')) : ['(pusty)'])));
  return el('div', { class: 'conflict', role: 'alert' },
    el('p', {}, el('strong', {}, 'Ktoś zmienił tytuł lub opis, odkąd otwarto tę stronę.'), ' Którą wersję zapisać?'),
    el('div', { class: 'versions' },
      version('Zapisane teraz', brToLines(stored.r20), brToLines(stored.r21)),
      version('Twoja wersja', mine.title, mine.description)),
    el('div', { class: 'row' },
      el('button', { type: 'button', class: 'primary', onclick: onMine }, 'Zapisz moją wersję'),
      el('button', { type: 'button', onclick: onStored }, 'Weź zapisaną wersję')));
}

function textForm(ev, onEdit) {
  const title = el('input', { name: 'title', value: brToLines(ev.r20), maxlength: '500', required: true });
  const description = el('textarea', { name: 'description', rows: '4' });
  description.value = brToLines(ev.r21);
  // What the user saw before editing: the check against the stored texts compares with it.
  let seen = { r20: ev.r20, r21: ev.r21 };
  const slot = el('div');
  let form;
  const save = async (msg) => {
    slot.replaceChildren();
    const mine = { title: title.value, description: description.value };
    const stored = await onEdit(mine.title, mine.description, seen);
    if (!stored) return;
    slot.replaceChildren(conflictBox(stored, mine,
      () => { seen = stored; submitting(form, msg, () => save(msg)); },
      () => {
        seen = stored;
        title.value = brToLines(stored.r20);
        description.value = brToLines(stored.r21);
        slot.replaceChildren();
        title.focus();
      }));
    slot.querySelector('button').focus();
  };
  form = actionForm('Tytuł i opis', [field('Tytuł', title), field('Opis', description), slot,
    el('button', { type: 'submit' }, 'Zapisz')],
  (f, msg) => save(msg));
  return form;
}

function photoForm(onPhoto) {
  const file = el('input', { name: 'photo', type: 'file', accept: 'image/jpeg', capture: 'environment' });
  return actionForm('Dołącz zdjęcie', [field('Zdjęcie JPEG (plik lub aparat)', file),
    el('button', { type: 'submit' }, icon('camera'), ' Wyślij zdjęcie')],
  (form, msg) => {
    if (!file.files.length) {
      showMessage(msg, 'Wybierz zdjęcie albo zrób je aparatem.');
      return undefined;
    }
    return onPhoto(file.files[0]);
  });
}

function ackForm(onAck) {
  let which = 0;
  return actionForm('Potwierdzenia', [el('div', { class: 'row' },
    el('button', { type: 'submit', onclick: () => { which = 0; } }, 'Potwierdź P'),
    el('button', { type: 'submit', onclick: () => { which = 1; } }, 'Potwierdź F'))],
  () => onAck(which));
}

export function eventView(ev, { loggedIn, notice, back = '#/zdarzenia', onState, onConvert, onEdit, onPhoto, onAck }) {
  const msg = message('info');
  if (notice) showMessage(msg, notice, 'ok');
  const severity = [0, 4].includes(ev.r10) ? severityName(ev.r13) : '';
  const editable = EDITABLE_MODES.includes(ev.r10);
  const actions = [];
  if (loggedIn && ev.r0 > 0) {
    if (ev.r10 === 3) actions.push(convertForm(onConvert));
    else if (statesOf(ev.r10).length) actions.push(stateForm(ev, onState));
    if (editable) actions.push(textForm(ev, onEdit), photoForm(onPhoto));
    actions.push(ackForm(onAck));
  }
  return el('article', { class: 'event-detail', dataset: { id: ev.r0 } },
    el('div', { class: 'row no-print' },
      el('a', { href: back, class: 'back' }, icon('arrow-left'), ' Lista zdarzeń'),
      el('button', { type: 'button', class: 'link print-button', onclick: () => window.print() }, icon('printer'), ' Drukuj kartę')),
    el('p', { class: 'print-only sheet-head' }, `Karta zlecenia pracy · zdarzenie nr ${ev.r0} · wydrukowano ${momentText(Date.now(), 0)}`),
    screenTitle(el('span', { class: 'event-icon' }, icon(modeIcon(ev.r10))), ' ', ...multiline(ev.r20 || '(bez tytułu)')),
    el('p', { class: 'event-meta' }, el('span', { class: 'badge' }, modeName(ev.r10)),
      stateBadge(ev.r10, ev.r12, { id: 'event-state' }),
      severity ? el('span', { class: `badge severity sev-${severityLevel(ev.r13)}` }, icon('alert-outline'), ` waga: ${severity}`) : null,
      el('span', { class: 'muted' }, `nr ${ev.r0}`)),
    msg,
    facts(ev),
    ev.r21 ? el('section', { class: 'description' }, el('h2', {}, 'Opis'), el('p', {}, ...multiline(ev.r21))) : null,
    course(ev),
    photos(ev),
    sheetEnd(),
    actions.length ? el('div', { class: 'actions' }, actions) : null);
}
