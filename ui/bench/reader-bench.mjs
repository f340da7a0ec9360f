// Benchmark of the reader in chromium: the longest frame from a pointer
// click on an item whose body is 50 MB (plain text, then HTML) until the
// body shows and the page has gone a second with no frame over 50 ms;
// beside a plain HTML page that shows the same reply (the text in a <pre>,
// the HTML in a sandboxed frame) over the same page API and engine double
// in the same run. The 50 MB reply reaches the page as the shell sends it,
// in parts of at most a batch, each evaluated as one script, on both sides
// (see stageBatches).
// Usage: node bench/reader-bench.mjs [rounds] [megabytes] [text|html|both]
//   (default 3, 50 and both; medians of the rounds)
import { archiveEngine, makeMessages } from '../tests/browser/support/archive-engine.js';
import {
  checkStagedUsed,
  framesUntilQuiet,
  importArchive,
  report,
  stageBatches,
  startBench,
  watchFrames,
} from './common.mjs';

const rounds = Number(process.argv[2] || 3);
const MB = Number(process.argv[3] || 50);
const KINDS = !process.argv[4] || process.argv[4] === 'both' ? ['text', 'html'] : [process.argv[4]];
const PATH = '/bench/bodies.pst';

// Lines of about 80 characters, numbered, to `MB` megabytes.
function textOf(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const line = `Line ${i}: the quick brown fox jumps over the lazy dog, and the dog sleeps on.\n`;
    parts.push(line);
    size += line.length;
  }
  return parts.join('');
}
function htmlOf(bytes) {
  const parts = ['<html><body>'];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const p = `<p>Paragraph ${i}: the quick <b>brown</b> fox jumps over the <i>lazy</i> dog.</p>\n`;
    parts.push(p);
    size += p.length;
  }
  parts.push('</body></html>');
  return parts.join('');
}

const text = textOf(MB * 1024 * 1024);
const html = htmlOf(MB * 1024 * 1024);
const ITEMS = {
  text: { subject: 'Large text', from: 'Ann', to: 'Bob', body: text, html_body: '', message_class: 'IPM.Note' },
  html: { subject: 'Large HTML', from: 'Ann', to: 'Bob', body: '', html_body: html, message_class: 'IPM.Note' },
};
const archives = {
  [PATH]: {
    root: { id: 'R', name: 'Bodies' },
    folders: [{ id: 'IN', parent: 'R', name: 'Inbox', count: 2 }],
    messages: { IN: makeMessages(2, 'big') },
    items: { big0: ITEMS.text, big1: ITEMS.html },
  },
};

// Each reply as the double hands it to its outbox.
const STAGED = { text: ITEMS.text, html: ITEMS.html };

const bench = await startBench();

// The body shows: a text node that starts the body, in the mail layout or
// in a frame inside it (only the first few hundred text nodes are looked at,
// so that the look does not itself hold the page).
const findText = (root, marker) => `
  const seek = (doc, root) => {
    const w = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let i = 0; i < 400 && w.nextNode(); i += 1) if (w.currentNode.nodeValue.includes(${JSON.stringify(marker)})) return true;
    return false;
  };
  const root = ${root};
  if (!root) return false;
  if (seek(document, root)) return true;
  for (const f of root.querySelectorAll('iframe')) {
    const d = f.contentDocument;
    if (d && d.readyState === 'complete' && d.body && seek(d, d.body)) return true;
  }
  return false;`;
const SHOWN = {
  text: findText("document.querySelector('[data-layout=mail]')", 'Line 0:'),
  html: findText("document.querySelector('[data-layout=mail]')", 'Paragraph 0:'),
};

async function ours(kind) {
  const s = await bench.open(archiveEngine(archives), undefined, { bypassCSP: true });
  await stageBatches(s, [STAGED[kind]]);
  await importArchive(s, PATH);
  await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
  await s.double.settle();
  await watchFrames(s.page);
  await s.page
    .getByTestId('message-row')
    .nth(kind === 'text' ? 0 : 1)
    .click({ noWaitAfter: true });
  const r = await framesUntilQuiet(s.page, SHOWN[kind]);
  checkStagedUsed(s);
  await s.page.close();
  return r;
}

const PLAIN = `<!doctype html><html><head><meta charset="utf-8"><style>
body { font: 13px sans-serif; margin: 0; display: flex; height: 100vh; }
#rows { width: 300px; } #reader { flex: 1; overflow: auto; display: flex; flex-direction: column; }
pre { white-space: pre-wrap; margin: 0; } iframe { flex: 1; border: 0; }
</style></head><body>
<div id="rows"><div id="big0">Large text</div><div id="big1">Large HTML</div></div>
<div id="reader"></div>
<script>
const reader = document.getElementById('reader');
async function open(e) {
  const request = { Command: 'get-message', PstPath: ${JSON.stringify(PATH)}, EntryId: e.currentTarget.id };
  const item = await window.__QM__.invoke('execute_sidecar', { request });
  reader.textContent = '';
  if (item.html_body) {
    const f = document.createElement('iframe');
    f.sandbox = 'allow-same-origin';
    f.srcdoc = item.html_body;
    reader.appendChild(f);
  } else {
    const pre = document.createElement('pre');
    pre.textContent = item.body;
    reader.appendChild(pre);
  }
}
document.getElementById('big0').addEventListener('click', open);
document.getElementById('big1').addEventListener('click', open);
</script></body></html>`;

const PLAIN_SHOWN = {
  text: findText("document.getElementById('reader')", 'Line 0:'),
  html: findText("document.getElementById('reader')", 'Paragraph 0:'),
};

async function plain(kind) {
  const s = await bench.open(archiveEngine(archives), PLAIN, { bypassCSP: true });
  await stageBatches(s, [STAGED[kind]]);
  await s.double.settle();
  await watchFrames(s.page);
  await s.page.locator(kind === 'text' ? '#big0' : '#big1').click({ noWaitAfter: true });
  const r = await framesUntilQuiet(s.page, PLAIN_SHOWN[kind]);
  checkStagedUsed(s);
  await s.page.close();
  return r;
}

const results = { ours: [], plain: [] };
for (let r = 0; r < rounds; r += 1) {
  const row = { ours: {}, plain: {} };
  for (const kind of KINDS) {
    const p = await plain(kind);
    const o = await ours(kind);
    row.plain[`${kind}Longest`] = p.longest;
    row.plain[`${kind}Shown`] = p.shown;
    row.ours[`${kind}Longest`] = o.longest;
    row.ours[`${kind}Shown`] = o.shown;
  }
  results.plain.push(row.plain);
  results.ours.push(row.ours);
  console.error(`round ${r + 1}: ${JSON.stringify(row)}`);
}
await bench.close();
const LABELS = {
  text: [
    ['textLongest', 'plain-text body: longest frame'],
    ['textShown', 'plain-text body: click to body shown'],
  ],
  html: [
    ['htmlLongest', 'HTML body: longest frame'],
    ['htmlShown', 'HTML body: click to body shown'],
  ],
};
report(
  `Reader, ${MB} MB bodies, chromium`,
  KINDS.flatMap((k) => LABELS[k]),
  results,
);
