// One event in full, with its course, its photos and what can be done with it (only what the
// user may do). A newer copy of the event renews the page in place (renewEvent).
import { el, icon, multiline, brToLines, personName } from '../dom.js';
import {
  modeName, modeIcon, statesOf, stateName, dateText, momentText, severityName, severityLevel, TARGET_MODES, EDITABLE_MODES,
} from '../words.js';
import { field, message, offer, select, showMessage, stateBadge, submitting, title as screenTitle } from './common.js';
import { courseSection } from './course.js';

function facts(ev) {
  const rows = [
    ['Maszyna', ev.r40 ? el('a', { href: `#/maszyna/${ev.r40}` }, ...multiline(`[${ev.r42}] ${ev.r41}`)) : 'bez maszyny'],
    ['Wydział', ev.r53],
    ['Nr inwentarzowy', ev.r43],
    ['Nr fabryczny', ev.r44],
    ['Klasa ABC', ev.r40 ? ev.r48 : ''],
    ['Waga', [0, 4].includes(ev.r10) ? severityName(ev.r13) : ''],
    ['Priorytet', ev.r10 >= 7 ? ev.r49 : ''],
    ['Odpowiedzialny', personName(ev.r50)],
  ].filter(([, value]) => value);
  return el('dl', { class: 'facts' }, rows.map(([name, value]) => [el('dt', {}, name),
    el('dd', {}, ...(typeof value === 'string' ? multiline(value) : [value]))]));
}

function course(ev) {
  // Planned work has a due date where other events have the time they were reported.
  const planned = ev.r10 >= 6;
  return el('section', { class: 'course', 'aria-label': 'Terminy' },
    el('h2', {}, 'Terminy'),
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

// `items`: {key, label, url} of each photo.
function photos(items) {
  if (!items.length) return null;
  return el('section', { class: 'photos', 'aria-label': 'Zdjęcia' },
    el('h2', {}, 'Zdjęcia'),
    el('div', { class: 'photo-grid' }, items.map(({ key, label, url }) =>
      el('figure', {}, el('a', { href: url, target: '_blank', rel: 'noopener' },
        el('img', { src: url, alt: label, loading: 'lazy', dataset: { fid: key } })),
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

// Typed text with its line ends shown as breaks; a "<br>" the user typed stays text.
function typedLines(text) {
  return String(text).split(/\r?\n/).flatMap((line, i) => (i ? [el('br'), line] : [line]));
}

// The server names each photo of an event by a line of its description ("Zdjęcie FID:43"): the
// page shows the photo instead of the line, and keeps the line in the text it stores, so that
// nobody deletes a photo by editing the text. `stored`: the description as the server answers
// it; answers {text, photoLines} with line ends as LF.
const PHOTO_LINE = /^\s*Zdjęcie FID:\d+\s*$/;
export function descriptionParts(stored) {
  const lines = brToLines(stored).split('\n');
  return { text: lines.filter((l) => !PHOTO_LINE.test(l)).join('\n'), photoLines: lines.filter((l) => PHOTO_LINE.test(l)) };
}

// One side of a conflict; a member that is null is one the user did not change: it stays as
// stored, whichever version is applied.
function version(heading, { state, title, description }) {
  const unchanged = el('em', {}, 'bez zmian (zostaje jak zapisane)');
  const text = (value) => (value === null ? unchanged.cloneNode(true) : value ? typedLines(value) : '(pusty)');
  return el('div', { class: 'version' }, el('h3', {}, heading),
    el('p', {}, el('strong', {}, 'Stan: '), state === null ? unchanged.cloneNode(true) : state),
    el('p', {}, el('strong', {}, 'Tytuł: '), text(title)),
    el('p', { class: 'version-text' }, el('strong', {}, 'Opis: '), text(description)));
}

// What another user changed between the page's read and the user's write: the user's change
// beside the stored event, nothing written yet. `seen`: the event he saw, `mine`: his change
// (see version), `stored`: the event as stored now (as the server answers it, "<br>" for line
// ends). Applying sends his change again over the stored version; dropping it shows the stored
// event.
function conflictBox(seen, mine, stored, { apply, drop }) {
  const changed = [
    [stored.r10 !== seen.r10, 'rodzaj'], [stored.r12 !== seen.r12, 'stan'],
    [stored.r20 !== seen.r20, 'tytuł'], [stored.r21 !== seen.r21, 'opis'],
  ].filter(([differs]) => differs).map(([, what]) => what);
  const storedMode = stored.r10 !== seen.r10 ? ` (${modeName(stored.r10).toLowerCase()})` : '';
  return el('div', { class: 'conflict', role: 'alert' },
    el('p', {}, el('strong', {}, 'Ktoś zmienił to zdarzenie, odkąd otwarto tę stronę',
      changed.length ? ` (${changed.join(', ')})` : '', '.'),
    ' Twojej zmiany nie zapisano. ', apply ? 'Zapisać ją mimo to, na wersji zapisanej teraz?'
      : 'Nie da się jej już zapisać: zdarzenie jest teraz innego rodzaju.'),
    el('div', { class: 'versions' },
      version('Twoja zmiana', mine),
      version('Zapisane teraz', {
        state: `${stateName(stored.r10, stored.r12)}${storedMode}`,
        title: brToLines(stored.r20), description: brToLines(stored.r21),
      })),
    el('div', { class: 'row' },
      apply ? el('button', { type: 'button', class: 'primary', onclick: apply }, 'Zapisz moją zmianę') : null,
      el('button', { type: 'button', onclick: drop }, 'Porzuć moją zmianę')));
}

// A form whose change names what the user saw. `save(seen)` sends it (the first time with the
// event the form was drawn from); a refusal that carries the event as stored now (`error.stored`:
// a 409) puts both versions below the fields, which keep what the user typed. `mine(seen)` is the
// user's version for the box; `appliable(stored)` says whether his change still makes sense on
// the stored event.
function changeForm(title, ev, fields, { save, mine, appliable = () => true, onDrop, onConflict = () => {} }) {
  const slot = el('div');
  let form;
  const attempt = async (msg, seen) => {
    slot.replaceChildren();
    try {
      return await save(seen);
    } catch (error) {
      const stored = error?.stored;
      if (!stored) throw error;
      const ok = appliable(stored);
      slot.replaceChildren(conflictBox(seen, mine(seen), stored, {
        apply: ok ? () => submitting(form, msg, () => attempt(msg, stored)) : null,
        drop: onDrop,
      }));
      slot.querySelector('button').focus();
      onConflict(stored);
      return undefined;
    }
  };
  form = actionForm(title, [...fields, slot], (f, msg) => attempt(msg, ev));
  return form;
}

function stateForm(ev, { onState, onDrop, onConflict }) {
  const states = statesOf(ev.r10);
  const choose = select('state', states.map(([v, n]) => [v, `${v} – ${n}`]), ev.r12);
  return changeForm('Zmień stan', ev, [field('Nowy stan', choose),
    el('button', { type: 'submit', class: 'primary' }, 'Zmień stan')], {
    save: (seen) => onState(Number(choose.value), seen.r12),
    mine: (seen) => ({
      state: `${stateName(seen.r10, Number(choose.value))} (było: ${stateName(seen.r10, seen.r12)})`,
      title: null, description: null,
    }),
    // The states of another mode are other states.
    appliable: (stored) => stored.r10 === ev.r10,
    onDrop,
    onConflict,
  });
}

function convertForm(ev, { onConvert, onDrop, onConflict }) {
  const mode = select('mode', TARGET_MODES.map((m) => [m, modeName(m)]), 0);
  const state = el('select', { name: 'state' });
  const fill = () => {
    const states = statesOf(Number(mode.value));
    state.replaceChildren(...states.map(([v, n]) => el('option', { value: String(v) }, `${v} – ${n}`)));
  };
  mode.addEventListener('change', fill);
  fill();
  return changeForm('Przekształć zgłoszenie w zdarzenie', ev, [field('Rodzaj', mode), field('Stan', state),
    el('button', { type: 'submit', class: 'primary' }, 'Przekształć')], {
    save: (seen) => onConvert(Number(mode.value), Number(state.value), seen.r12),
    mine: (seen) => ({
      state: `${modeName(Number(mode.value))}, ${stateName(Number(mode.value), Number(state.value))}`
        + ` (było: zgłoszenie, ${stateName(seen.r10, seen.r12)})`,
      title: null, description: null,
    }),
    // Only a request is turned into another mode.
    appliable: (stored) => stored.r10 === 3,
    onDrop,
    onConflict,
  });
}

function textForm(ev, { onEdit, onDrop, onConflict }) {
  const title = el('input', { name: 'title', value: brToLines(ev.r20), maxlength: '500', required: true });
  const description = el('textarea', { name: 'description', rows: '4' });
  const { text, photoLines } = descriptionParts(ev.r21);
  description.value = text;
  // The fields as drawn (as the browser holds them): a text the user left alone is not sent, so
  // that it stays as stored, tabs and line ends included. An edited description gets its
  // photos' lines back at its end.
  const drawn = { title: title.value, description: description.value };
  const edited = () => {
    const change = {};
    if (title.value !== drawn.title) change.title = title.value;
    if (description.value !== drawn.description) {
      change.description = [description.value, ...photoLines].filter((part, i) => i > 0 || part !== '').join('\n');
    }
    return change;
  };
  return changeForm('Tytuł i opis', ev, [field('Tytuł', title), field('Opis', description),
    el('button', { type: 'submit' }, 'Zapisz')], {
    save: (seen) => onEdit(edited(), seen),
    mine: () => ({ state: null, title: null, description: null, ...edited() }),
    onDrop,
    onConflict,
  });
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
  return actionForm('Potwierdzenia', [
    el('p', { class: 'muted' }, 'P i F to dwa niezależne potwierdzenia zdarzenia, widoczne na listach zamkniętych '
      + 'i planowanych jako „✓ potwierdzone” albo „– brak”. Potwierdzenie zapisuje Ciebie i obecny czas; '
      + 'potwierdzone ponownie zastępuje poprzednie. Nie da się go cofnąć.'),
    el('div', { class: 'row' },
    el('button', { type: 'submit', onclick: () => { which = 0; } }, 'Potwierdź P'),
    el('button', { type: 'submit', onclick: () => { which = 1; } }, 'Potwierdź F'))],
  () => onAck(which));
}

// `photos`: the event's photos ({key, label, url}); the handlers (onState, onConvert, onEdit,
// onPhoto, onAck, onDrop, onConflict) answer promises of the actions done.
export function eventView(ev, {
  loggedIn, notice, back = '#/zdarzenia', photos: shown = [], onPhoto, onAck, withCourse = true, ...changes
}) {
  const msg = message('info');
  if (notice) showMessage(msg, notice, 'ok');
  const severity = [0, 4].includes(ev.r10) ? severityName(ev.r13) : '';
  const editable = EDITABLE_MODES.includes(ev.r10);
  // What is done most comes first, under the state; editing the texts and adding a photo, by
  // the description and the photos.
  let actions = [];
  let edits = [];
  if (loggedIn && ev.r0 > 0) {
    if (ev.r10 === 3) actions.push(offer('change', convertForm(ev, changes)));
    else if (statesOf(ev.r10).length) actions.push(offer('change', stateForm(ev, changes)));
    actions.push(offer('acknowledge', ackForm(onAck)));
    // A photo's line goes into the description: that is a change too.
    if (editable) edits.push(offer('change', offer('photo', photoForm(onPhoto))), offer('change', textForm(ev, changes)));
    actions = actions.filter((form) => !form.hidden);
    edits = edits.filter((form) => !form.hidden);
  }
  const description = descriptionParts(ev.r21).text;
  // Each part is marked, for renewEvent to put a newer one in its place.
  const part = (name, node) => {
    if (node) node.dataset.part = name;
    return node;
  };
  return el('article', { class: 'event-detail', dataset: { id: ev.r0 } },
    part('top', el('div', { class: 'row no-print' },
      el('a', { href: back, class: 'back' }, icon('arrow-left'), ' Lista zdarzeń'),
      el('button', { type: 'button', class: 'link print-button', onclick: () => window.print() }, icon('printer'), ' Drukuj kartę'))),
    part('sheet', el('p', { class: 'print-only sheet-head' }, `Karta zlecenia pracy · zdarzenie nr ${ev.r0} · wydrukowano ${momentText(Date.now(), 0)}`)),
    part('title', screenTitle(el('span', { class: 'event-icon' }, icon(modeIcon(ev.r10))), ' ', ...multiline(ev.r20 || '(bez tytułu)'))),
    part('meta', el('p', { class: 'event-meta' }, el('span', { class: 'badge' }, modeName(ev.r10)),
      stateBadge(ev.r10, ev.r12, { id: 'event-state' }),
      severity ? el('span', { class: `badge severity sev-${severityLevel(ev.r13)}` }, icon('alert-outline'), ` waga: ${severity}`) : null,
      el('span', { class: 'muted' }, `nr ${ev.r0}`))),
    part('msg', msg),
    part('actions', actions.length ? touched(el('div', { class: 'actions' }, actions)) : null),
    part('facts', facts(ev)),
    part('description', description ? el('section', { class: 'description' }, el('h2', {}, 'Opis'), el('p', {}, ...typedLines(description))) : null),
    part('photos', photos(shown)),
    part('edits', edits.length ? touched(el('div', { class: 'actions' }, edits)) : null),
    part('times', course(ev)),
    // The course keeps itself current; on paper the sheet has the times above.
    withCourse && ev.r0 > 0 ? part('course', courseSection(ev.r0)) : null,
    part('end', sheetEnd()));
}

// Forms the user has begun to fill in are not renewed under their hands.
function touched(node) {
  const mark = () => { node.dataset.touched = '1'; };
  node.addEventListener('input', mark);
  node.addEventListener('change', mark);
  return node;
}

// Parts that a newer copy never replaces: the message of the last action, and the course.
const KEPT = new Set(['msg', 'course']);

// Puts the parts of the event `ev` in place of those shown in `view` (an eventView): a part that
// holds the focus, and the actions once the user has begun to fill one in or is sending it,
// stay as they are; the title keeps its element, which holds the focus when the page opens.
export function renewEvent(view, ev, options) {
  const next = eventView(ev, { ...options, notice: '', withCourse: false });
  const names = new Set([...next.children].map((n) => n.dataset.part).concat(...KEPT));
  for (const old of view.querySelectorAll(':scope > [data-part]')) {
    if (!names.has(old.dataset.part) && !old.contains(document.activeElement)) old.remove();
  }
  let before = null;
  for (const fresh of [...next.children]) {
    const name = fresh.dataset.part;
    const old = view.querySelector(`:scope > [data-part="${name}"]`);
    const busy = old && (old.contains(document.activeElement) || old.dataset.touched
      || old.querySelector('[aria-busy="true"]'));
    if (old && name === 'title') old.replaceChildren(...fresh.childNodes);
    else if (old && (KEPT.has(name) || busy)) { /* stays */ }
    else if (old) old.replaceWith(fresh);
    else if (before) before.after(fresh);
    else view.prepend(fresh);
    before = old && !view.contains(fresh) ? old : fresh;
  }
}
