// The server's commands as the front end calls them: arguments as one percent-encoded JSON object
// in the query string, answers read as JSON (or text), and every failure turned into an ApiError
// whose message a user can read.
import { answered, lost } from './connection.js';
import { sessionExpired, sessionToken } from './session.js';

// The session's token (session.js) goes with every request as a Bearer header, which a browser
// never adds by itself, so no other site's page can act as this user. The server answers 401 to
// a token that has expired; the session then hears of it, and the front end returns to its login.
const BASE = '/x/';

// `body` is the answer's text: a 409 carries what is stored now (storedVersion).
export class ApiError extends Error {
  constructor(message, status = 0, body = '') {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

// The event as stored now, when a change was refused because it is no longer what the user saw
// (409); null for any other failure.
export function storedVersion(error) {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  try {
    const stored = JSON.parse(error.body);
    return stored && typeof stored === 'object' && stored.r0 > 0 ? stored : null;
  } catch {
    return null;
  }
}

function firstLine(text) {
  const line = (text || '').split(/\r?\n/).find((l) => l.trim() !== '');
  return line ? line.trim() : '';
}

// The words for a refused or failed request; the body of a 500 is the database's own message.
function errorFor(status, body, retryAfter) {
  const error = wordsFor(status, body, retryAfter);
  error.body = body;
  return error;
}

function wordsFor(status, body, retryAfter) {
  switch (status) {
    case 400: return new ApiError('Serwer nie zrozumiał zapytania (400).', status);
    case 401: return new ApiError('Sesja wygasła. Zaloguj się ponownie (401).', status);
    case 403: return new ApiError('Serwer odmówił wykonania polecenia (403). Jeśli serwer uruchomiono ponownie, wyloguj się i zaloguj jeszcze raz.', status);
    case 404: return new ApiError('Nie znaleziono wskazanego rekordu (404). Mógł zostać usunięty – odśwież listę.', status);
    case 408: return new ApiError('Serwer nie doczekał się zapytania (408). Spróbuj ponownie.', status);
    case 409: return new ApiError('Ktoś zmienił to zdarzenie, odkąd otwarto tę stronę (409). Odśwież ją i spróbuj ponownie.', status);
    case 413: return new ApiError('Przesłane dane są za duże (413).', status);
    case 422: return new ApiError('Serwer nie przyjął powtórzenia: pod tym samym kluczem poszło wcześniej inne polecenie (422). Odśwież stronę i spróbuj ponownie.', status);
    case 429: {
      const seconds = parseInt(retryAfter, 10);
      const when = Number.isFinite(seconds) && seconds > 0 ? ` za ${seconds} s` : ' za chwilę';
      return new ApiError(`Zbyt wiele nieudanych prób. Spróbuj ponownie${when} (429).`, status);
    }
    case 500: {
      const detail = firstLine(body);
      return new ApiError(`Błąd serwera (500)${detail ? ': ' + detail : '.'}`, status);
    }
    case 502:
    case 504: return new ApiError(`Brak połączenia z serwerem (${status}). Sprawdź sieć i spróbuj ponownie.`, status);
    case 503: return new ApiError('Serwer jest teraz zajęty (503). Spróbuj ponownie za chwilę.', status);
    default: return new ApiError(`Nieoczekiwana odpowiedź serwera (${status}).`, status);
  }
}

async function send(url, init) {
  const headers = { ...(init.headers || {}) };
  const token = sessionToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let response;
  try {
    response = await fetch(url, { cache: 'no-store', credentials: 'same-origin', ...init, headers });
  } catch {
    lost();
    throw new ApiError('Brak połączenia z serwerem. Sprawdź sieć i spróbuj ponownie.');
  }
  // A proxy in front (nginx) answers 502 or 504 when the server behind it does not.
  const noServer = response.status === 502 || response.status === 504;
  if (noServer) lost();
  else answered(response.status === 200);
  const body = await response.text().catch(() => '');
  if (response.status === 401 && token) sessionExpired();
  if (response.status !== 200) throw errorFor(response.status, body, response.headers.get('Retry-After'));
  return body;
}

// Ends the session of `token` on the server, so that no copy of it works any more. The caller has
// forgotten the token already: a refusal here is no expired session of the page.
export async function endSession(token) {
  await send(BASE + 'web_logout', { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
}

export function commandUrl(name, args = {}) {
  return BASE + name + '?' + encodeURIComponent(JSON.stringify(args));
}

// Calls a command and answers its body as text.
export function callText(name, args = {}) {
  return send(commandUrl(name, args), { method: 'GET' });
}

function parseJson(body) {
  try {
    return JSON.parse(body);
  } catch {
    throw new ApiError('Serwer odpowiedział w nieoczekiwany sposób.');
  }
}

// Calls a command whose answer is JSON.
export async function call(name, args = {}) {
  return parseJson(await callText(name, args));
}

// A command whose arguments hold a secret: they travel in a form body, never in the address
// (which proxies log and browsers remember).
export async function callSecret(name, args) {
  const body = await send(BASE + name, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: encodeURIComponent(JSON.stringify(args)),
  });
  return parseJson(body);
}

// A ticket for one stream of live changes (live.js), asked for just before the stream opens: with
// the session, else with the display token of a wall screen (in the body, never in an address);
// null with neither.
export async function streamTicket(display = '') {
  const withSession = Boolean(sessionToken());
  if (!withSession && !display) return null;
  const body = await send(BASE + 'stream_ticket', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: withSession ? '' : encodeURIComponent(JSON.stringify({ display })),
  });
  return parseJson(body).ticket || null;
}

// Every write carries an Idempotency-Key: the server does a write once, however often its key
// comes. A write the user sends again after it failed (the same command with the same arguments,
// the same photo) carries the key of the first try, so that one whose answer was lost on the way
// is not done twice. Once the server has answered it or refused it, its key is forgotten, and the
// same write made anew is new: a refusal (a 409, a 404, ...) wrote nothing, and a key kept for it
// would bring back that refusal after the user had reloaded and tried again.
const pendingKeys = new Map();
const pendingPhotoKeys = new WeakMap();
const shrunkPhotos = new WeakMap();

// 128 random bits in hex; crypto.randomUUID is for secure contexts only, and the plant's network
// may serve the front end over plain HTTP.
function newKey() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Whether a failure leaves the write's outcome unknown (no answer, a proxy's 502 or 504, a 500,
// a 503 for an outcome the server has yet to settle) or merely postponed (408, 429): sent again,
// it must go under the same key.
function outcomeOpen(status) {
  return !status || status >= 500 || status === 408 || status === 429;
}

async function sendOnce(keys, what, url, init) {
  const key = keys.get(what) ?? newKey();
  keys.set(what, key);
  try {
    const body = await send(url, { ...init, headers: { ...(init.headers || {}), 'Idempotency-Key': key } });
    keys.delete(what);
    return body;
  } catch (error) {
    if (!outcomeOpen(error.status)) keys.delete(what);
    throw error;
  }
}

// A write command, always by POST: it answers the body of its 200 (an acknowledgement, or JSON);
// anything but 200 is an error.
export function write(name, args) {
  const url = commandUrl(name, args);
  return sendOnce(pendingKeys, url, url, { method: 'POST' });
}

// A write whose answer is JSON (the new event's key, a photo's).
export async function writeJson(name, args) {
  return parseJson(await write(name, args));
}

// The login token: the Base64 form of the text's UTF-8 bytes.
export function loginToken(text) {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export const MAX_PHOTO_BYTES = 4000000;

// A phone camera's photo is often larger than the server takes: draw it again as a JPEG, at
// most 2048 pixels on its long side, smaller and coarser until it fits.
async function shrink(file) {
  const bitmap = await createImageBitmap(file);
  try {
    for (const [side, quality] of [[2048, 0.85], [2048, 0.7], [1600, 0.7], [1280, 0.6]]) {
      const scale = Math.min(1, side / Math.max(bitmap.width, bitmap.height));
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(bitmap.width * scale);
      canvas.height = Math.round(bitmap.height * scale);
      canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/jpeg', quality));
      if (blob && blob.size <= MAX_PHOTO_BYTES) return blob;
    }
    return null;
  } finally {
    bitmap.close();
  }
}

// The photo the user chose, as it goes to the server: sent again after a failure, it goes as the
// same bytes (a shrunk one is not drawn anew) under the same key.
async function sendPhoto(original, url) {
  let file = shrunkPhotos.get(original) ?? original;
  if (file.size > MAX_PHOTO_BYTES) file = await shrink(file).catch(() => null);
  if (!file || file.size === 0 || file.size > MAX_PHOTO_BYTES) {
    throw new ApiError('Zdjęcie musi być plikiem JPEG nie większym niż 4 MB.');
  }
  shrunkPhotos.set(original, file);
  // One key per photo and address: the same photo sent to another event is another write.
  if (!pendingPhotoKeys.has(original)) pendingPhotoKeys.set(original, new Map());
  const body = await sendOnce(pendingPhotoKeys.get(original), url, url,
    { method: 'POST', body: file, headers: { 'Content-Type': 'image/jpeg' } });
  shrunkPhotos.delete(original);
  return body;
}

const NOT_A_PHOTO = 'Serwer nie przyjął zdjęcia: to nie jest plik JPEG albo jest za duży.';

// Stores a JPEG photo and answers its key.
export async function uploadPhoto(file) {
  const body = await sendPhoto(file, BASE + 'fr_upload');
  const match = /^FID:(\d+)$/.exec(body.trim());
  if (!match) throw new ApiError(NOT_A_PHOTO);
  return Number(match[1]);
}

// Stores a JPEG photo with the event `args.q0` (acting user `args.q10`): the photo, its register
// row and the description's line that names it, all or nothing. Answers the photo's key.
export async function attachPhoto(args, file) {
  let answer;
  try {
    answer = parseJson(await sendPhoto(file, commandUrl('ev_photo', args)));
  } catch (error) {
    if (error.status === 400) throw new ApiError(NOT_A_PHOTO, 400, error.body);
    throw error;
  }
  if (!(answer?.fid > 0)) throw new ApiError(NOT_A_PHOTO);
  return answer.fid;
}

export function photoUrl(key) {
  return `${BASE}zel_fotobase?idf=${encodeURIComponent(key)}`;
}
