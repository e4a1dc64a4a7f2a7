// The reliability figures (#/wskazniki?okres=90&dzial=2&indeks=5): failures with MTBF, MTTR, wait
// and downtime, the machines that take most downtime (a Pareto) and fail most, the backlog by age
// and the inspections and planned work on time. The charts are SVG drawn here; each shows its
// numbers and words on the bars, so it reads without colour, and its numbers stand below it as a
// table (for a screen reader, and as a CSV file for a spreadsheet).
import { el, icon } from '../dom.js';
import { field, heading, select } from './common.js';

export const PERIODS = [30, 90, 365];
const SVG = 'http://www.w3.org/2000/svg';

function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  for (const child of children.flat()) {
    if (child !== null && child !== undefined) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function hours(value) {
  return value === null || value === undefined ? '–' : Number(value).toLocaleString('pl-PL', { maximumFractionDigits: 2 });
}

function count(value) {
  return Number(value).toLocaleString('pl-PL');
}

// A cell of the CSV file: a number with a decimal comma (as a Polish spreadsheet reads it), a text
// quoted when it holds the separator, a quote or a line break.
function csvCell(value) {
  if (typeof value === 'number') return String(value).replace('.', ',');
  const text = String(value ?? '');
  return /[;"\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// The table's rows as CSV: UTF-8 with a byte order mark, so that a spreadsheet shows Polish
// letters, semicolons between cells and CRLF between lines.
export function csvText(head, rows) {
  return `\uFEFF${[head, ...rows].map((row) => row.map(csvCell).join(';')).join('\r\n')}\r\n`;
}

function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The numbers behind a chart: a table with a caption, and its CSV file. `rows` hold the raw
// values; `shown` turns a row into the texts of the cells.
function dataTable(name, caption, head, rows, shown = (row) => row) {
  const table = el('table', { class: 'figures-table', dataset: { table: name } },
    el('caption', {}, caption),
    el('thead', {}, el('tr', {}, head.map((h) => el('th', { scope: 'col' }, h)))),
    el('tbody', {}, rows.map((row) => el('tr', {}, shown(row).map((cell, i) => (i === 0
      ? el('th', { scope: 'row' }, cell)
      : el('td', { class: 'num' }, cell)))))));
  const button = el('button', { type: 'button', class: 'csv', dataset: { csv: name } }, 'Pobierz CSV');
  button.addEventListener('click', () => download(`${name}.csv`, csvText(head, rows)));
  // A table wider than a phone scrolls in its own box, which a keyboard can reach and scroll.
  return el('div', { class: 'figures-data' },
    el('div', { class: 'table-scroll', tabindex: '0', role: 'region', 'aria-label': caption }, table), button);
}

// Hatching patterns: the series of a chart differ by pattern and by the words on their bars, not
// by colour alone.
function patterns(prefix) {
  const hatch = (id, path, fill) => svg('pattern', { id: `${prefix}-${id}`, width: 8, height: 8, patternUnits: 'userSpaceOnUse' },
    svg('rect', { width: 8, height: 8, fill }), path ? svg('path', { d: path, stroke: '#1b2430', 'stroke-width': 1.5 }) : null);
  return svg('defs', {},
    hatch('solid', '', '#1f5f8b'),
    hatch('diagonal', 'M0,8 L8,0', '#9cc3e0'),
    hatch('cross', 'M0,0 L8,8 M0,8 L8,0', '#f2c58b'),
    hatch('dots', 'M3,4 L5,4', '#d9dee4'),
    hatch('vertical', 'M4,0 L4,8', '#b7dfc2'));
}
const PATTERNS = ['solid', 'diagonal', 'cross', 'dots', 'vertical'];
let charts = 0;

// Horizontal bars, one row per item: its label above the bar, so that a narrow screen has room
// for both. One series: the value beside the bar. Several (the parts of a bar, each with its
// pattern and a legend): their values in words after the label.
function barChart(label, items, series, { line } = {}) {
  const width = 360;
  const row = 40;
  const stacked = series.length > 1;
  const perLine = 3;
  const top = stacked ? Math.ceil(series.length / perLine) * 20 + 6 : 6;
  const height = top + items.length * row + 6;
  const max = Math.max(1, ...items.map((item) => series.reduce((sum, s) => sum + (item.values[s.key] || 0), 0)));
  // Room on the right for the value beside a single bar.
  const reserve = stacked ? 4 : 125;
  const scale = (width - reserve) / max;
  const prefix = `fig${++charts}`;
  const fill = (k) => `url(#${prefix}-${PATTERNS[k % PATTERNS.length]})`;
  const nodes = [patterns(prefix)];
  if (stacked) {
    series.forEach((s, i) => {
      const x = (i % perLine) * (width / perLine);
      const y = Math.floor(i / perLine) * 20;
      nodes.push(svg('rect', { x, y: y + 4, width: 14, height: 14, fill: fill(i), stroke: '#1b2430' }),
        svg('text', { x: x + 18, y: y + 16, class: 'legend' }, s.label));
    });
  }
  items.forEach((item, i) => {
    const y = top + i * row;
    // A long name is cut on the chart; the table holds it whole.
    const text = stacked ? `${item.label}: ${item.text}` : item.label;
    nodes.push(svg('text', { x: 0, y: y + 12, class: 'bar-label' }, text.length > 58 ? `${text.slice(0, 57)}…` : text));
    let x = 0;
    series.forEach((s, k) => {
      const value = item.values[s.key] || 0;
      const w = value * scale;
      if (w > 0) {
        nodes.push(svg('rect', { x, y: y + 16, width: Math.max(w, 1), height: 18, fill: fill(k), stroke: '#1b2430',
          'stroke-width': 0.5 }, svg('title', {}, `${item.label}: ${s.label} ${hours(value)}`)));
      }
      x += w;
    });
    if (!stacked) nodes.push(svg('text', { x: x + 4, y: y + 30, class: 'bar-value' }, item.text));
  });
  // The Pareto's share so far: a dashed line with a point at each bar (its percent is in the
  // bar's words and in the table).
  if (line) {
    const points = items.map((item, i) => [item.share * (width - reserve) / 100, top + i * row + 25]);
    nodes.push(svg('polyline', { points: points.map((p) => p.join(',')).join(' '), fill: 'none', stroke: '#b3261e',
      'stroke-width': 2, 'stroke-dasharray': '5 3', class: 'pareto-line' }));
    points.forEach(([x, y]) => nodes.push(svg('circle', { cx: x, cy: y, r: 3, fill: '#b3261e' })));
  }
  return svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': label, class: 'chart',
    preserveAspectRatio: 'xMinYMin meet' }, nodes);
}

// A meter's readings over time: a line through them, oldest on the left, with the first and last
// date and the lowest and highest reading written on it. `readings` are {time, value}, any order.
export function readingsChart(label, readings) {
  const points = readings.map((r) => ({ t: Date.parse(r.time), v: Number(r.value), time: r.time }))
    .filter((p) => Number.isFinite(p.t)).sort((a, b) => a.t - b.t);
  if (points.length < 2) return null;
  const width = 360;
  const height = 150;
  const left = 4;
  const top = 18;
  const bottom = height - 22;
  const t0 = points[0].t;
  const t1 = points[points.length - 1].t;
  const low = Math.min(...points.map((p) => p.v));
  const high = Math.max(...points.map((p) => p.v));
  const x = (t) => left + ((t - t0) / Math.max(1, t1 - t0)) * (width - 2 * left);
  const y = (v) => bottom - ((v - low) / Math.max(1e-9, high - low)) * (bottom - top);
  const xy = points.map((p) => [x(p.t), high === low ? (top + bottom) / 2 : y(p.v)]);
  return svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': label, class: 'chart readings-chart' },
    svg('line', { x1: left, y1: bottom, x2: width - left, y2: bottom, stroke: '#5b6775' }),
    svg('polyline', { points: xy.map((p) => p.join(',')).join(' '), fill: 'none', stroke: '#1f5f8b', 'stroke-width': 2 }),
    xy.map(([cx, cy], i) => svg('circle', { cx, cy, r: 3, fill: '#1f5f8b' }, svg('title', {}, `${points[i].time.replace('T', ' ')}: ${hours(points[i].v)}`))),
    svg('text', { x: left, y: 12 }, `najwyższy ${hours(high)}`),
    svg('text', { x: width - left, y: 12, 'text-anchor': 'end' }, `najniższy ${hours(low)}`),
    svg('text', { x: left, y: height - 6 }, points[0].time.slice(0, 10)),
    svg('text', { x: width - left, y: height - 6, 'text-anchor': 'end' }, points[points.length - 1].time.slice(0, 10)));
}

function chartBlock(name, title, how, chart, table) {
  return el('section', { class: 'figures-block card', dataset: { chart: name }, 'aria-label': title },
    el('h2', {}, title),
    el('p', { class: 'how muted' }, how),
    chart ? el('figure', {}, chart) : el('p', { class: 'empty' }, 'Brak danych w tym okresie.'),
    table);
}

function summary(failures) {
  const figures = [
    ['Awarie', count(failures.count), 'zgłoszone w okresie (rodzaje 0 i 4)', null],
    ['MTBF [h]', hours(failures.mtbf.hours),
      'średni czas między kolejnymi zgłoszeniami awarii tej samej maszyny', failures.mtbf],
    ['MTTR [h]', hours(failures.mttr.hours), 'średni czas pracy od rozpoczęcia do zakończenia', failures.mttr],
    ['Oczekiwanie [h]', hours(failures.wait.hours), 'średni czas od zgłoszenia do rozpoczęcia pracy', failures.wait],
    ['Przestoje [h]', hours(failures.downtime.hours), 'suma czasów od zgłoszenia do zakończenia', failures.downtime],
  ];
  const basis = (f) => (f ? `na podstawie ${count(f.events)} zdarzeń, pominięto ${count(f.left_out)} bez potrzebnych czasów` : '');
  return el('section', { class: 'figures-summary', 'aria-label': 'Awarie' },
    el('h2', {}, 'Awarie'),
    el('dl', { class: 'figures-cards' }, figures.map(([name, value, how, f]) => el('div', { class: 'card figure' },
      el('dt', {}, name), el('dd', { class: 'value' }, value),
      el('dd', { class: 'how muted' }, how, f ? [el('br'), basis(f)] : null)))),
    failures.mtbf.single_failure_machines
      ? el('p', { class: 'muted' }, `Maszyny z jedną awarią w okresie (bez MTBF): ${count(failures.mtbf.single_failure_machines)}.`) : null,
    dataTable('awarie', 'Wskaźniki awarii', ['Wskaźnik', 'Wartość [h]', 'Zdarzenia', 'Pominięte'],
      [['Awarie', failures.count, failures.count, 0],
        ...[['MTBF', failures.mtbf], ['MTTR', failures.mttr], ['Oczekiwanie', failures.wait], ['Przestoje', failures.downtime]]
          .map(([name, f]) => [name, f.hours ?? '', f.events, f.left_out])],
      (row) => [row[0], row[1] === '' ? '–' : hours(row[1]), count(row[2]), count(row[3])]));
}

// Symbol and name on one line: a break in the stored name is a space here.
function machineLabel(m) {
  return `${m.symbol} ${m.name}`.replace(/<br\s*\/?>/gi, ' ').trim();
}

function paretoBlock(answer, top) {
  const total = answer.total_downtime_hours;
  let so_far = 0;
  const rows = answer.machines.map((m) => {
    so_far += m.downtime_hours;
    return [machineLabel(m), m.downtime_hours, total ? Math.round((m.downtime_hours / total) * 1000) / 10 : 0,
      total ? Math.round((so_far / total) * 1000) / 10 : 0, m.failures];
  });
  const items = rows.map((r) => ({ label: r[0], values: { down: r[1] }, text: `${hours(r[1])} h · Σ ${hours(r[3])}%`, share: r[3] }));
  return chartBlock('pareto', 'Przestoje według maszyn (Pareto)',
    `${top} maszyn z najdłuższymi przestojami; linia przerywana: udział narastająco w łącznych przestojach (${hours(total)} h).`,
    rows.length ? barChart('Przestoje według maszyn', items, [{ key: 'down', label: 'Przestój' }], { line: true }) : null,
    dataTable('przestoje', 'Przestoje według maszyn', ['Maszyna', 'Przestój [h]', 'Udział [%]', 'Narastająco [%]', 'Awarie'],
      rows, (r) => [r[0], hours(r[1]), hours(r[2]), hours(r[3]), count(r[4])]));
}

function failuresBlock(answer, top) {
  const rows = answer.machines.map((m) => [machineLabel(m), m.failures, m.downtime_hours]);
  const items = rows.map((r) => ({ label: r[0], values: { n: r[1] }, text: `${count(r[1])} aw.` }));
  return chartBlock('awarie-maszyn', 'Najczęściej awaryjne maszyny',
    `${top} maszyn z największą liczbą awarii zgłoszonych w okresie (z ${count(answer.total_failures)}).`,
    rows.length ? barChart('Liczba awarii według maszyn', items, [{ key: 'n', label: 'Awarie' }]) : null,
    dataTable('awarie-maszyn', 'Liczba awarii według maszyn', ['Maszyna', 'Awarie', 'Przestój [h]'],
      rows, (r) => [r[0], count(r[1]), hours(r[2])]));
}

const KINDS = { failures: 'Awarie', jobs: 'Zlecenia', requests: 'Prośby', inspections: 'Przeglądy', planned: 'Prace planowe' };
const BANDS = [['day', 'Do doby'], ['week', 'Do tygodnia'], ['month', 'Do miesiąca'], ['older', 'Starsze'], ['no_time', 'Bez daty']];
const PLAN = [['on_time', 'W terminie'], ['late', 'Po terminie'], ['overdue', 'Zaległe'], ['ahead', 'Przed terminem'],
  ['done_no_date', 'Wykonane bez daty']];

function stackedBlock(name, title, how, rowsIn, columns) {
  const rows = rowsIn.map((r) => [KINDS[r.kind] || r.kind, ...columns.map(([key]) => r[key])]);
  const items = rows.map((r) => ({
    label: r[0],
    values: Object.fromEntries(columns.map(([key], i) => [key, r[i + 1]])),
    text: columns.map(([, label], i) => (r[i + 1] ? `${label.toLowerCase()} ${r[i + 1]}` : '')).filter(Boolean).join(', ') || '0',
  }));
  const any = rows.some((r) => r.slice(1).some((v) => v > 0));
  return chartBlock(name, title, how,
    any ? barChart(title, items, columns.map(([key, label]) => ({ key, label }))) : null,
    dataTable(name, title, ['Rodzaj', ...columns.map(([, label]) => label)], rows, (r) => [r[0], ...r.slice(1).map(count)]));
}

// The screen for `current` ({days, dept, index, machine}) with the server's figures ({figures,
// byDown, byCount: the `top` machines by downtime and by failures}); `filterBar` holds the
// department and index choosers, `onPeriod` takes another period.
export function figuresView(current, { figures, byDown, byCount, top }, filterBar, onPeriod) {
  const period = select('period', PERIODS.map((d) => [d, `Ostatnie ${d} dni`]), current.days);
  period.addEventListener('change', () => onPeriod(Number(period.value)));
  const from = figures.period.from.slice(0, 10);
  const to = figures.period.to.slice(0, 10);
  return el('section', { class: 'figures' },
    heading('Wskaźniki'),
    current.machine ? el('p', {}, 'Tylko maszyna ', el('a', { href: `#/maszyna/${current.machine}` }, `nr ${current.machine}`),
      ' · ', el('a', { href: `#/wskazniki?okres=${current.days}` }, 'cały zakład')) : null,
    el('div', { class: 'figures-filters no-print' }, field('Okres', period), filterBar),
    el('p', { class: 'muted' }, `Zdarzenia zgłoszone od ${from} do przed ${to}. Zdarzenia bez potrzebnych czasów `
      + '(nierozpoczęte, niezakończone, z zerowym czasem) są pominięte w średnich i policzone osobno.'),
    summary(figures.failures),
    paretoBlock(byDown, top),
    failuresBlock(byCount, top),
    stackedBlock('zaleglosci', 'Zaległości według wieku', 'Otwarte awarie, zlecenia i prośby teraz, według czasu od zgłoszenia.',
      figures.backlog, BANDS),
    stackedBlock('terminowosc', 'Przeglądy i prace planowe', 'Z terminem w okresie: wykonane w terminie (do dnia terminu), '
      + 'po terminie, zaległe (otwarte po dniu terminu), jeszcze przed terminem.', figures.planned, PLAN));
}
