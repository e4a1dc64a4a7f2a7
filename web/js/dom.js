// Small helpers that build elements. Texts always go in as text nodes: nothing from the server
// is ever parsed as markup here.

// el('p', {class: 'x', dataset: {id: 1}, onclick: f}, 'text', child, ...)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value === true ? '' : value);
  }
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function icon(name, label) {
  const i = el('i', { class: `mdi mdi-${name}`, 'aria-hidden': 'true' });
  return label ? [i, el('span', { class: 'sr-only' }, label)] : i;
}

// The server writes line breaks of free texts as "<br>": show them as breaks, the rest as text.
export function multiline(text) {
  const parts = String(text ?? '').split(/<br\s*\/?>/i);
  const out = [];
  parts.forEach((part, i) => {
    if (i > 0) out.push(document.createElement('br'));
    out.push(document.createTextNode(part));
  });
  return out;
}

// The same text for an input field: breaks as line ends.
export function brToLines(text) {
  return String(text ?? '').replace(/<br\s*\/?>/gi, '\n');
}

export function replace(node, ...children) {
  node.replaceChildren();
  return append(node, children);
}

// "Nowak  Anna" (two spaces) as the server writes a responsible user; blank when none.
export function personName(text) {
  return String(text ?? '').trim().replace(/\s+/g, ' ');
}
