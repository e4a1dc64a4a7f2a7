// One event in full, with its photos and what can be done with it.
import { el, icon, multiline, brToLines, personName } from '../dom.js';
import { photoUrl } from '../api.js';
import { modeName, modeIcon, stateName, statesOf, dateText, TARGET_MODES, EDITABLE_MODES } from '../words.js';
import { photoKeys } from '../model.js';
import { field, message, select, showMessage, submitting } from './common.js';

function facts(ev) {
  const rows = [
    ['Maszyna', ev.r40 ? `[${ev.r42}] ${ev.r41}` : 'bez maszyny'],
    ['Wydział', ev.r53],
    ['Nr inwentarzowy', ev.r43],
    ['Nr fabryczny', ev.r44],
    ['Klasa ABC', ev.r40 ? ev.r48 : ''],
    ['Waga', ev.r13],
    ['Priorytet', ev.r10 >= 7 ? ev.r49 : ''],
    ['Odpowiedzialny', personName(ev.r50)],
  ].filter(([, value]) => value);
  return el('dl', { class: 'facts' }, rows.map(([name, value]) => [el('dt', {}, name), el('dd', {}, ...multiline(value))]));
}

function course(ev) {
  return el('section', { class: 'course', 'aria-label': 'Przebieg' },
    el('h2', {}, 'Przebieg'),
    el('ol', { class: 'timeline', id: 'event-course' },
      el('li', {}, el('strong', {}, 'Zgłoszono'), ' ', dateText(ev.r30)),
      el('li', {}, el('strong', {}, 'Rozpoczęto'), ' ', dateText(ev.r31)),
      el('li', {}, el('strong', {}, 'Zakończono'), ' ', dateText(ev.r32)),
      el('li', { class: 'now' }, el('strong', {}, 'Stan'), ' ', stateName(ev.r10, ev.r12))));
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

function textForm(ev, onEdit) {
  const title = el('input', { name: 'title', value: brToLines(ev.r20), maxlength: '500', required: true });
  const description = el('textarea', { name: 'description', rows: '4' });
  description.value = brToLines(ev.r21);
  return actionForm('Tytuł i opis', [field('Tytuł', title), field('Opis', description),
    el('button', { type: 'submit' }, 'Zapisz')],
  () => onEdit(title.value, description.value));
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

export function eventView(ev, { loggedIn, notice, onState, onConvert, onEdit, onPhoto, onAck }) {
  const msg = message('info');
  if (notice) showMessage(msg, notice, 'ok');
  const editable = EDITABLE_MODES.includes(ev.r10);
  const actions = [];
  if (loggedIn && ev.r0 > 0) {
    if (ev.r10 === 3) actions.push(convertForm(onConvert));
    else if (statesOf(ev.r10).length) actions.push(stateForm(ev, onState));
    if (editable) actions.push(textForm(ev, onEdit), photoForm(onPhoto));
    actions.push(ackForm(onAck));
  }
  return el('article', { class: 'event-detail', dataset: { id: ev.r0 } },
    el('a', { href: '#/zdarzenia', class: 'back' }, icon('arrow-left'), ' Lista zdarzeń'),
    el('h1', {}, el('span', { class: 'event-icon' }, icon(modeIcon(ev.r10))), ' ', ...multiline(ev.r20 || '(bez tytułu)')),
    el('p', { class: 'event-meta' }, el('span', { class: 'badge' }, modeName(ev.r10)),
      el('span', { class: 'badge state', id: 'event-state' }, stateName(ev.r10, ev.r12)),
      el('span', { class: 'muted' }, `nr ${ev.r0}`)),
    msg,
    facts(ev),
    ev.r21 ? el('section', { class: 'description' }, el('h2', {}, 'Opis'), el('p', {}, ...multiline(ev.r21))) : null,
    course(ev),
    photos(ev),
    actions.length ? el('div', { class: 'actions' }, actions) : null);
}
