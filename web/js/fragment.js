// The overview answer is an HTML fragment. It is rebuilt here from an inert parse, keeping only
// the few elements it is made of and their class names, so that even a text that slipped past
// the server's escaping can only ever show as text.

const ALLOWED = new Set(['DIV', 'BR', 'I', 'HR', 'B', 'SPAN', 'P']);
const DROPPED = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'IFRAME', 'OBJECT', 'SVG', 'MATH']);
const CLASS_NAME = /^[A-Za-z0-9_ -]*$/;

function copy(node, into) {
  for (const child of node.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) {
      into.append(document.createTextNode(child.data));
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      if (DROPPED.has(child.tagName.toUpperCase())) continue;  // with what it holds
      if (!ALLOWED.has(child.tagName)) {
        copy(child, into);  // unknown element: keep its text only
        continue;
      }
      const clean = document.createElement(child.tagName.toLowerCase());
      const cls = child.getAttribute('class');
      if (cls && CLASS_NAME.test(cls)) clean.className = cls.trim();
      if (child.tagName === 'I') clean.setAttribute('aria-hidden', 'true');
      copy(child, clean);
      into.append(clean);
    }
  }
}

export function fragmentFrom(html) {
  const parsed = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const out = document.createDocumentFragment();
  copy(parsed.body, out);
  return out;
}
