// Benchmark of the message list in chromium, each figure beside a plain HTML
// page doing the same work in the same run (the same page API, bridge
// double and engine double; rows appended to a table, no framework):
//   1. a pointer click on a folder of 100,000 items until its first 500
//      rows are drawn;
//   2. a pointer click on Load More until 500 more rows are drawn;
//   3. one keystroke into the search box over 100,000 loaded rows until the
//      filtered rows are drawn.
// It also gives the time the pages take to grow to 100,000 rows by 199 more
// pages of Load More (no baseline: the plain page takes the rest at once).
// Times run from the input event's own time stamp in the page.
// Usage: node bench/list-bench.mjs [rounds]   (default 3; medians of the rounds)
import { archiveEngine, makeMessages } from '../tests/browser/support/archive-engine.js';
import { drawnAfterInput, importArchive, report, startBench } from './common.mjs';

const rounds = Number(process.argv[2] || 3);
const PATH = '/bench/bulk.pst';
const TOTAL = Number(process.env.QM_BENCH_ROWS || 100000);
const rows = makeMessages(TOTAL, 'b');
const archives = {
  [PATH]: {
    root: { id: 'R', name: 'Bulk' },
    folders: [{ id: 'IN', parent: 'R', name: 'Inbox', count: TOTAL }],
    messages: { IN: rows },
  },
};
// The search: one subject of the folder typed whole but its last key, which
// is the timed keystroke.
const SEARCH = 'subject ' + Math.floor(TOTAL * 0.4242);
const SHOWN = rows.filter(
  (m) => m.subject.toLowerCase().includes(SEARCH) || m.sender.toLowerCase().includes(SEARCH),
).length;

const bench = await startBench();

const countIs = (n) => `return document.querySelector('[data-testid=list-count]')?.textContent === '${n} Items'
  && document.querySelector('[data-testid=message-row]') !== null`;

async function ours() {
  const s = await bench.open(archiveEngine(archives));
  await importArchive(s, PATH);
  await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
  const first = await drawnAfterInput(s.page, countIs(500));
  await s.double.settle();
  await s.page.getByTestId('load-more').click();
  const more = await drawnAfterInput(s.page, countIs(1000));
  await s.double.settle();
  const g0 = Date.now();
  for (let n = 1000; n < TOTAL; n += 500) {
    await s.page.evaluate(() => document.querySelector('[data-testid=load-more]').click());
    await s.double.settle();
  }
  await drawnAfterInput(s.page, countIs(TOTAL));
  const grow = Date.now() - g0;
  const search = await keystroke(s.page, 'input[placeholder="Search items..."]', countIs(SHOWN));
  await s.page.close();
  return { first, more, grow, search };
}

// Types all of SEARCH but its last character, waits until that is drawn,
// then times the last key.
async function keystroke(page, selector, drawn) {
  const input = page.locator(selector);
  await input.click();
  await input.pressSequentially(SEARCH.slice(0, -1));
  await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(200);
  await page.keyboard.press(SEARCH.slice(-1));
  return drawnAfterInput(page, drawn);
}

// The plain page: a folder, a table whose rows are appended as the engine's
// lines arrive, Load More and a search box that hides the rows that do not
// match.
const PLAIN = `<!doctype html><html><head><meta charset="utf-8"><style>
body { font: 12px sans-serif; margin: 0; display: flex; height: 100vh; }
#folders { width: 200px; } #list { flex: 1; overflow-y: auto; }
table { table-layout: fixed; width: 100%; border-collapse: collapse; } td { white-space: nowrap; overflow: hidden; }
</style></head><body>
<div id="folders"><div id="inbox">Inbox</div><input id="search"><span id="n">0 Items</span><button id="more">Load More</button></div>
<div id="list"><table><tbody id="rows"></tbody></table></div>
<script>
const PATH = ${JSON.stringify(PATH)};
const tbody = document.getElementById('rows');
const n = document.getElementById('n');
let shown = 0;
let skip = 0;
let onLine = null;
window.__QM__.listen('sidecar-log', (e) => onLine && onLine(e.payload));
function row(m) {
  const tr = document.createElement('tr');
  for (const v of [m.sender, new Date(m.date).toLocaleString(), m.subject]) {
    const td = document.createElement('td');
    td.textContent = v;
    tr.appendChild(td);
  }
  tr.dataset.search = m.subject.toLowerCase() + '\\u0000' + m.sender.toLowerCase();
  return tr;
}
async function list() {
  onLine = (line) => {
    if (!line.startsWith('PROGRESS_JSON:')) return;
    const r = JSON.parse(line.slice(14));
    if (r.type === 'message') tbody.appendChild(row(r.message));
  };
  const request = { Command: 'list-messages', PstPath: PATH, FolderName: 'IN', Skip: skip, Take: 500 };
  const reply = await window.__QM__.invoke('execute_sidecar', { request });
  onLine = null;
  skip += reply.count;
  shown = tbody.rows.length;
  n.textContent = shown + ' Items';
}
document.getElementById('inbox').addEventListener('click', list);
document.getElementById('more').addEventListener('click', list);
document.getElementById('search').addEventListener('input', (e) => {
  const needle = e.target.value.toLowerCase();
  let count = 0;
  for (const tr of tbody.rows) {
    const hit = tr.dataset.search.includes(needle);
    tr.style.display = hit ? '' : 'none';
    if (hit) count += 1;
  }
  n.textContent = count + ' Items';
});
</script></body></html>`;

const plainCountIs = (n) => `return document.getElementById('n').textContent === '${n} Items'`;

async function plain() {
  const s = await bench.open(archiveEngine(archives), PLAIN);
  await s.double.settle();
  await s.page.locator('#inbox').click();
  const first = await drawnAfterInput(s.page, plainCountIs(500));
  await s.double.settle();
  await s.page.locator('#more').click();
  const more = await drawnAfterInput(s.page, plainCountIs(1000));
  await s.double.settle();
  // The rest at once, untimed.
  await s.page.evaluate(
    ({ rest }) => {
      const frag = document.createDocumentFragment();
      for (const m of rest) frag.appendChild(window.row(m));
      document.getElementById('rows').appendChild(frag);
      document.getElementById('n').textContent = document.getElementById('rows').rows.length + ' Items';
    },
    { rest: rows.slice(1000) },
  );
  await drawnAfterInput(s.page, plainCountIs(TOTAL));
  const search = await keystroke(s.page, '#search', plainCountIs(SHOWN));
  await s.page.close();
  return { first, more, grow: NaN, search };
}

const results = { ours: [], plain: [] };
for (let r = 0; r < rounds; r += 1) {
  results.plain.push(await plain());
  results.ours.push(await ours());
}
await bench.close();
report(
  'Message list, chromium',
  [
    ['first', 'folder click to its first 500 rows drawn'],
    ['more', 'Load More click to 500 more rows drawn'],
    ['search', `search keystroke over ${TOTAL} rows`],
    ['grow', `grown to ${TOTAL} rows by Load More`],
  ],
  results,
);
