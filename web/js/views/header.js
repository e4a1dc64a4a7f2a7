// The bar at the top: where to go, who is logged in, and the way out.
import { el, icon } from '../dom.js';

const LINKS = [
  ['zdarzenia', 'Zdarzenia', 'format-list-bulleted'],
  ['zglos', 'Zgłoś', 'plus-circle-outline'],
  ['maszyny', 'Maszyny', 'factory'],
  ['przeglady', 'Przeglądy', 'clipboard-check-outline'],
  ['tablica', 'Tablica', 'view-dashboard-outline'],
];

export function headerView(user, screen, onLogout) {
  const links = user ? LINKS : LINKS.filter(([key]) => key === 'tablica');
  const active = screen === 'zdarzenie' ? 'zdarzenia' : screen === 'przeglad' ? 'przeglady' : screen;
  return el('div', { class: 'bar' },
    el('a', { class: 'brand', href: user ? '#/zdarzenia' : '#/logowanie' }, 'Zentavo'),
    el('nav', { class: 'main-nav', 'aria-label': 'Główne' }, links.map(([key, label, name]) =>
      el('a', { href: `#/${key}`, class: key === active ? 'active' : '', 'aria-current': key === active ? 'page' : false },
        el('i', { class: `mdi mdi-${name}`, 'aria-hidden': 'true' }), el('span', {}, label)))),
    el('div', { class: 'who' }, user
      ? [el('span', { class: 'user-name', id: 'user-name' }, icon('account-circle'), ' ', user.name),
        el('button', { type: 'button', class: 'link', onclick: onLogout }, icon('logout'), ' Wyloguj')]
      : el('a', { href: '#/logowanie', class: 'link' }, 'Zaloguj')));
}
