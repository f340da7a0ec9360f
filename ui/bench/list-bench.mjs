// Benchmark of the message list in chromium, each figure against a plain
// HTML table of the same rows measured in the same run:
//   1. the first 500 rows of a folder, from the records handed to the page
//      until the rows are drawn;
//   2. a search typed into a folder of 100,000 loaded rows until the filtered
//      rows are drawn.
// It also gives the time the pages take to grow to 100,000 rows by 200
// pages of Load More (no baseline: a plain table grown row by row takes
// time that grows with the square of its rows).
// Usage: node bench/list-bench.mjs [rounds]   (medians of the rounds)
import { chromium } from 'playwright-core';
import { join } from 'node:path';
import { build, serve } from '../tests/browser/support/global-setup.js';
import { BridgeDouble } from '../tests/browser/support/bridge-double.js';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/browser/support/browser-args.js';
import { archiveEngine, makeMessages } from '../tests/browser/support/archive-engine.js';

const rounds = Number(process.argv[2] || 3);
const UI = join(import.meta.dirname, '..');
build('dist', 'production');
const server = await serve(join(UI, 'dist'));
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });

const PATH = '/bench/bulk.pst';
const TOTAL = Number(process.env.QM_BENCH_ROWS || 100000);
const rows = makeMessages(TOTAL, 'b');
const lines = rows.map((m) => 'PROGRESS_JSON:' + JSON.stringify({ type: 'message', message: m }));
// The search: one subject of the folder, and the rows that hold its text.
const SEARCH = 'subject ' + Math.floor(TOTAL * 0.4242);
const SHOWN = rows.filter(
  (m) => m.subject.toLowerCase().includes(SEARCH) || m.sender.toLowerCase().includes(SEARCH),
).length;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Waits in the page until a test holds, then for two frames; the time from
// `t0` (performance.now() in the page) to then.
const drawnAfter = (page, t0, testSource) =>
  page.evaluate(
    ({ t0, testSource }) =>
      new Promise((resolve) => {
        const test = new Function(testSource);
        const poll = () => {
          if (test()) requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
          else setTimeout(poll, 1);
        };
        poll();
      }),
    { t0, testSource },
  );

async function ours() {
  const archives = {
    [PATH]: {
      root: { id: 'R', name: 'Bulk' },
      folders: [{ id: 'IN', parent: 'R', name: 'Inbox', count: TOTAL }],
      messages: { IN: rows },
    },
  };
  const double = new BridgeDouble({ engine: archiveEngine(archives) });
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await double.attach(page);
  await page.goto(base + '/index.html');
  double.command('dialog|open', () => [PATH]);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.getByRole('button', { name: 'Add File' }).click();
  await double.settle();
  await page.getByRole('button', { name: 'Done' }).click();
  // The engine holds the first page until the clock has started.
  let release;
  const held = new Promise((r) => (release = r));
  const listing = double.engine['list-messages'];
  double.on('list-messages', async (req, ctx) => {
    if (req.Skip === 0) await held;
    return listing(req, ctx);
  });
  await page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
  const t0 = await page.evaluate(() => performance.now());
  release();
  const first = await drawnAfter(
    page,
    t0,
    "return document.querySelector('[data-testid=list-count]').textContent === '500 Items'",
  );
  const g0 = await page.evaluate(() => performance.now());
  for (let p = 1; p < TOTAL / 500; p += 1) {
    await page.evaluate(() => document.querySelector('[data-testid=load-more]').click());
    await double.settle();
  }
  const grow = await drawnAfter(
    page,
    g0,
    `return document.querySelector('[data-testid=list-count]').textContent === '${TOTAL} Items'`,
  );
  const s0 = await page.evaluate((SEARCH) => {
    const input = document.querySelector('input[placeholder="Search items..."]');
    const t = performance.now();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, SEARCH);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return t;
  }, SEARCH);
  const search = await drawnAfter(
    page,
    s0,
    `return document.querySelector('[data-testid=list-count]').textContent === '${SHOWN} Items'`,
  );
  await page.close();
  return { first, grow, search };
}

// The plain table: each record appended as a row when its line arrives, the
// same lines delivered one task each; search hides the rows that do not match.
async function plain() {
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.setContent(
    `<table id="t" style="table-layout: fixed; width: 100%"><thead><tr><th>From</th><th>Date</th><th>Subject</th></tr></thead><tbody></tbody></table><span id="n">0</span>`,
  );
  await page.evaluate(() => {
    const body = document.querySelector('#t tbody');
    const n = document.querySelector('#n');
    const queue = [];
    const ch = new MessageChannel();
    let count = 0;
    // One table row from one record line.
    window.__row = (line) => {
      const m = JSON.parse(line.slice(14)).message;
      const tr = document.createElement('tr');
      for (const v of [m.sender, new Date(m.date).toLocaleString(), m.subject]) {
        const td = document.createElement('td');
        td.textContent = v;
        tr.appendChild(td);
      }
      return tr;
    };
    ch.port1.onmessage = () => {
      const line = queue.shift();
      if (line === undefined) return;
      body.appendChild(window.__row(line));
      n.textContent = String(++count);
      ch.port2.postMessage(0);
    };
    window.__feed = (lines) => {
      queue.push(...lines);
      ch.port2.postMessage(0);
    };
    window.__search = (text) => {
      const needle = text.toLowerCase();
      let shown = 0;
      for (const tr of body.rows) {
        const hit =
          tr.cells[2].textContent.toLowerCase().includes(needle) ||
          tr.cells[0].textContent.toLowerCase().includes(needle);
        tr.style.display = hit ? '' : 'none';
        if (hit) shown += 1;
      }
      n.textContent = 'shown ' + shown;
    };
  });
  // As for the pages: the clock starts, then the lines come from outside.
  const t0 = await page.evaluate(() => performance.now());
  await page.evaluate((ls) => window.__feed(ls), lines.slice(0, 500));
  const first = await drawnAfter(page, t0, "return document.querySelector('#n').textContent === '500'");
  // The rest of the rows at once (not timed: a plain table grown row by row
  // takes time that grows with the square of its rows).
  await page.evaluate((ls) => {
    const body = document.querySelector('#t tbody');
    const frag = document.createDocumentFragment();
    for (const line of ls) frag.appendChild(window.__row(line));
    body.appendChild(frag);
  }, lines.slice(500));
  const grow = NaN;
  const s0 = await page.evaluate((SEARCH) => {
    const t = performance.now();
    window.__search(SEARCH);
    return t;
  }, SEARCH);
  const search = await drawnAfter(page, s0, `return document.querySelector('#n').textContent === 'shown ${SHOWN}'`);
  await page.close();
  return { first, grow, search };
}

const results = { ours: [], plain: [] };
for (let r = 0; r < rounds; r += 1) {
  results.plain.push(await plain());
  results.ours.push(await ours());
}
await browser.close();
server.close();
const fig = (side, key) => median(results[side].map((x) => x[key]));
console.log('figure                               pages (ms)   plain table (ms)   ratio (goal <= 2)');
for (const [key, label] of [
  ['first', 'first 500 rows drawn'],
  ['grow', 'grown to 100,000 rows (200 pages)'],
  ['search', 'search typed into 100,000 rows'],
]) {
  const a = fig('ours', key);
  const b = fig('plain', key);
  const base = Number.isNaN(b) ? '-' : b.toFixed(1);
  const ratio = Number.isNaN(b) ? '-' : (a / b).toFixed(2);
  console.log(`${label.padEnd(36)} ${a.toFixed(1).padStart(10)}   ${base.padStart(16)}   ${ratio.padStart(8)}`);
}
