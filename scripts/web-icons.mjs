#!/usr/bin/env node
// The icons the web front end shows, read from its sources: names handed to icon() or given as
// an `icon:` (a mode, a link of the top bar), and mdi-<name> classes in the page, the scripts and
// the overview fragment that the server writes (commands/maintenance_overview.cpp). The icon
// font is cut down to these (scripts/web-assets), and the browser tests check that the cut font
// still has every one of them, so an icon is only ever named in one of these ways.
//
//   web-icons.mjs                          the names, one a line
//   web-icons.mjs --subset FULL.css OUT.css  writes the style sheet of the subset from the full
//                                          one and prints the code points for pyftsubset
//   web-icons.mjs --check SUBSET.css       fails, naming them, when the subset lacks some
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = resolve(fileURLToPath(new URL('.', import.meta.url)), '..');

// Names the overview fragment still writes from before the font renamed them: the subset gives
// them the glyph of the new name.
export const FORMER_NAMES = { 'tooltip-outline-plus': 'tooltip-plus-outline' };

const NAME = '[a-z0-9]+(?:-[a-z0-9]+)*';
const IN_SCRIPTS = [new RegExp(`\\bicon\\(\\s*'(${NAME})'`, 'g'), new RegExp(`\\bicon:\\s*'(${NAME})'`, 'g')];
const AS_CLASS = new RegExp(`\\bmdi-(${NAME})(?![\\w-]|\\$)`, 'g');

function filesBelow(dir, ending) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return filesBelow(path, ending);
    return e.isFile() && e.name.endsWith(ending) ? [path] : [];
  });
}

function matches(text, pattern) {
  return [...text.matchAll(pattern)].map((m) => m[1]);
}

// The icon names the front end uses, sorted, each once.
export function usedIcons(root = sourceDir) {
  const names = new Set();
  for (const file of filesBelow(join(root, 'web/js'), '.js')) {
    const text = readFileSync(file, 'utf8');
    for (const pattern of IN_SCRIPTS) matches(text, pattern).forEach((n) => names.add(n));
    matches(text, AS_CLASS).forEach((n) => names.add(n));
  }
  for (const file of ['web/zentavo.html', 'commands/maintenance_overview.cpp']) {
    matches(readFileSync(join(root, file), 'utf8'), AS_CLASS).forEach((n) => names.add(n));
  }
  return [...names].sort();
}

// {name: code point in hex} of the icon classes a style sheet defines.
export function iconClasses(css) {
  const classes = {};
  for (const m of css.matchAll(new RegExp(`\\.mdi-(${NAME})::?before\\s*\\{\\s*content:\\s*"\\\\([0-9A-Fa-f]+)"`, 'g'))) {
    classes[m[1]] = m[2].toUpperCase();
  }
  return classes;
}

// The names of `used` that the style sheet `css` has no glyph for.
export function missingIcons(css, used = usedIcons()) {
  const classes = iconClasses(css);
  return used.filter((name) => !classes[name]);
}

function subsetSheet(fullCss, used) {
  const full = iconClasses(fullCss);
  const unknown = used.filter((name) => !full[name] && !full[FORMER_NAMES[name]]);
  if (unknown.length) throw new Error(`the icon font has no icon named ${unknown.join(', ')}`);
  const version = (fullCss.match(/\?v=([\w.]+)/) || [])[1] || '';
  const rules = used.map((name) => `.mdi-${name}::before{content:"\\${full[name] ?? full[FORMER_NAMES[name]]}"}`);
  const css = [
    `/* Material Design Icons ${version}: only the icons the front end uses, made by scripts/web-assets (licence: ../LICENSE). */`,
    '@font-face{font-family:"Material Design Icons";src:url("../fonts/icons.woff2") format("woff2");'
      + 'font-weight:normal;font-style:normal;font-display:swap}',
    '.mdi:before{display:inline-block;font:normal normal normal 24px/1 "Material Design Icons";font-size:inherit;'
      + 'text-rendering:auto;line-height:inherit;-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale}',
    ...rules,
    '',
  ].join('\n');
  const points = [...new Set(Object.values(iconClasses(css)))].sort();
  return { css, points };
}

function main(args) {
  if (args[0] === '--subset' && args.length === 3) {
    const { css, points } = subsetSheet(readFileSync(args[1], 'utf8'), usedIcons());
    writeFileSync(args[2], css);
    console.log(points.map((p) => `U+${p}`).join(','));
  } else if (args[0] === '--check' && args.length === 2) {
    const missing = missingIcons(readFileSync(args[1], 'utf8'));
    if (missing.length) {
      console.error(`web-icons: ${args[1]} lacks ${missing.join(', ')}; run scripts/web-assets`);
      process.exit(1);
    }
  } else if (args.length === 0) {
    console.log(usedIcons().join('\n'));
  } else {
    console.error('usage: web-icons.mjs [--subset FULL.css OUT.css | --check SUBSET.css]');
    process.exit(2);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`web-icons: ${error.message}`);
    process.exit(1);
  }
}
