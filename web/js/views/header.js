// The bar at the top: where to go, who is logged in, and the way out; under it, the notice that
// the server does not answer.
import { el, icon, replace } from '../dom.js';
import { agoText, momentText } from '../words.js';
import { offer } from './common.js';

const LINKS = [
  { key: 'zdarzenia', label: 'Zdarzenia', icon: 'format-list-bulleted' },
  { key: 'zglos', label: 'Zgłoś', icon: 'plus-circle-outline', action: 'report' },
  { key: 'maszyny', label: 'Maszyny', icon: 'factory' },
  { key: 'przeglady', label: 'Przeglądy', icon: 'clipboard-check-outline' },
  { key: 'wskazniki', label: 'Wskaźniki', icon: 'counter' },
  { key: 'tablica', label: 'Tablica', icon: 'view-dashboard-outline' },
];

// The skip link comes first, for a keyboard to pass the bar: it leads to the screen's heading
// (onSkip) without changing the address.
export function headerView(user, screen, onLogout, onSkip) {
  const links = user ? LINKS : LINKS.filter(({ key }) => key === 'tablica');
  const active = screen === 'zdarzenie' ? 'zdarzenia' : screen === 'przeglad' ? 'przeglady' : screen;
  const skip = el('a', { id: 'skip', class: 'skip-link', href: '#main' }, 'Przejdź do treści');
  skip.addEventListener('click', (event) => {
    event.preventDefault();
    onSkip();
  });
  return [skip, el('div', { class: 'bar' },
    el('a', { class: 'brand', href: user ? '#/zdarzenia' : '#/logowanie' }, 'Zentavo'),
    el('nav', { class: 'main-nav', 'aria-label': 'Główne' }, links.map(({ key, label, icon: name, action }) => {
      const link = el('a', { href: `#/${key}`, class: key === active ? 'active' : '', 'aria-current': key === active ? 'page' : false },
        icon(name), el('span', {}, label));
      return action ? offer(action, link) : link;
    })),
    el('div', { class: 'who' }, user
      ? [el('span', { class: 'user-name', id: 'user-name' }, icon('account-circle'), ' ', user.name),
        el('button', { type: 'button', class: 'link', onclick: onLogout }, icon('logout'), ' Wyloguj')]
      : el('a', { href: '#/logowanie', class: 'link' }, 'Zaloguj')))];
}

// Draws into `node` the notice of a server that does not answer since `lostSince` (0: it answers,
// and there is no notice), with the age of the data on the screen (`shownAt`) or else of the last
// data the server sent (`lastAnswer`); times in milliseconds, 0 for none.
export function connectionNotice(node, { lostSince, lastAnswer, shownAt }) {
  if (!lostSince) {
    node.hidden = true;
    node.replaceChildren();
    return;
  }
  let data = 'Nie ma jeszcze żadnych danych z serwera.';
  if (shownAt) data = `Dane na ekranie z ${momentText(shownAt)}, ${agoText(shownAt)}.`;
  else if (lastAnswer) data = `Ostatnie dane z serwera: ${momentText(lastAnswer)}, ${agoText(lastAnswer)}.`;
  replace(node, icon('cloud-off-outline'),
    ` Brak połączenia z serwerem od ${momentText(lostSince)}. ${data} Strona połączy się sama, gdy serwer wróci.`);
  node.hidden = false;
}
