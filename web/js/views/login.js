// The login screen: one field for a PIN or a password.
import { el } from '../dom.js';
import { field, message, showMessage, submitting } from './common.js';

export function loginView(onLogin, notice) {
  const secret = el('input', {
    name: 'secret', type: 'password', autocomplete: 'current-password', required: true,
    autocapitalize: 'off', spellcheck: 'false',
  });
  const msg = message();
  const form = el('form', { class: 'card login', novalidate: true },
    el('h1', { tabindex: '-1' }, 'Logowanie'),
    el('p', {}, 'Wpisz swój PIN albo hasło.'),
    field('PIN lub hasło', secret),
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
