// The login screen: one field for a PIN or a password.
import { el } from '../dom.js';
import { field, message, showMessage, submitting } from './common.js';

// Most users log in by PIN: the field opens the phone's number pad; a password with letters
// asks for the full keyboard with one tap. Masked either way, and offered by the browser's
// password manager as the current secret (never as a one-time code, which a PIN is not).
export function loginView(onLogin, notice) {
  const secret = el('input', {
    name: 'secret', type: 'password', inputmode: 'numeric', autocomplete: 'current-password', required: true,
    autocapitalize: 'off', spellcheck: 'false', enterkeyhint: 'go',
  });
  const letters = el('button', { type: 'button', class: 'link', 'aria-pressed': 'false' }, 'Hasło z literami');
  letters.addEventListener('click', () => {
    const on = secret.inputMode !== 'text';
    secret.inputMode = on ? 'text' : 'numeric';
    letters.setAttribute('aria-pressed', String(on));
    secret.focus();
  });
  const msg = message();
  const form = el('form', { class: 'card login', novalidate: true },
    el('h1', { tabindex: '-1' }, 'Logowanie'),
    el('p', {}, 'Wpisz swój PIN albo hasło.'),
    field('PIN lub hasło', secret),
    letters,
    msg,
    el('button', { type: 'submit', class: 'primary' }, 'Zaloguj'));
  if (notice) showMessage(msg, notice, 'info');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (secret.value === '') {
      showMessage(msg, 'Wpisz PIN albo hasło.');
      secret.focus();
      return;
    }
    const user = await submitting(form, msg, () => onLogin(secret.value));
    if (user === null) {
      showMessage(msg, 'Nieprawidłowy PIN lub hasło albo konto nieaktywne.');
      secret.select();
    }
  });
  queueMicrotask(() => secret.focus());
  return form;
}
