// The overview of recent or planned work, as the server makes it, refreshed by itself: for a
// desk and for a wall screen.
import { el, icon } from '../dom.js';
import { fragmentFrom } from '../fragment.js';
import { heading } from './common.js';

// The fragment is one flat run of entries, each ending with a rule: each becomes a block of its
// own, so that a wall screen's columns never cut an entry in two.
function groupEntries(root) {
  for (const list of root.querySelectorAll('.smlc')) {
    let entry = el('div', { class: 'smlitem' });
    for (const node of [...list.childNodes]) {
      entry.append(node);
      if (node.nodeName === 'HR') {
        list.append(entry);
        entry = el('div', { class: 'smlitem' });
      }
    }
    if (entry.childNodes.length) list.append(entry);
  }
  return root;
}

export function overviewView({ plan, filterBar, every, onPlan, onFullscreen }) {
  const body = el('div', { class: 'overview-body', id: 'overview', 'aria-live': 'polite' });
  const stamp = el('p', { class: 'muted stamp' });
  const view = el('section', { class: 'overview' },
    heading('Tablica',
      el('button', { type: 'button', class: plan ? 'button' : 'button active', onclick: () => onPlan(false) }, 'Ostatnie 20 dni'),
      el('button', { type: 'button', class: plan ? 'button active' : 'button', onclick: () => onPlan(true) }, 'Plan na 30 dni'),
      el('button', { type: 'button', class: 'button', onclick: onFullscreen }, icon('fullscreen'), ' Pełny ekran')),
    filterBar, stamp, body);
  return {
    view,
    show(html) {
      body.replaceChildren(groupEntries(fragmentFrom(html)));
      if (!body.querySelector('.smlhr')) body.append(el('p', { class: 'empty' }, 'Nic do pokazania.'));
      const when = every === 60 ? 'co minutę' : `co ${every} s`;
      stamp.textContent = `Odświeżono ${new Date().toLocaleTimeString('pl-PL')}; odświeża się ${when}.`;
    },
    fail(node) {
      stamp.replaceChildren(node);
    },
  };
}
