// The shell's outbox (run as page_outbox_pipe) and the real page API in
// chromium, over the table of cases of the shell's outbox test: for each
// case the page's handlers and calls hear, in order, what the table says the
// page gets. What the outbox sends (its batches and parts) is that test's to
// check, on the same outbox; here the page reads it: the events and answers
// the page hands on, their order (answers ahead included) and their values.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { OutboxPipe } from './support/outbox-pipe.js';
import { startBrowser } from './support/harness.js';

const TABLE = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../desktop/tests/shell/page_outbox_cases.json', import.meta.url)), 'utf8'),
);
const PAGE_API = readFileSync(
  fileURLToPath(new URL('../../../desktop/platform/linux/gtk/page_api.js', import.meta.url)),
  'utf8',
);
// WebKit's script message channel, recording what the page posts.
const CHANNEL = `window.__posted = [];
window.webkit = { messageHandlers: { qm: { postMessage: function (m) { window.__posted.push(m); } } } };`;

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

// `value` with each {"$repeat": text, "times": n} replaced by the text n
// times over, each {"$list": value, "times": n} by a list of n of them, and
// each {"$join": [texts]} by the texts one after the other.
function expand(value) {
  if (value && typeof value === 'object' && '$repeat' in value) return value.$repeat.repeat(value.times);
  if (value && typeof value === 'object' && '$join' in value) return value.$join.map(expand).join('');
  if (value && typeof value === 'object' && '$list' in value) return Array(value.times).fill(expand(value.$list));
  if (Array.isArray(value)) return value.map(expand);
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expand(v)]));
  return value;
}

// What the table's items hand on: each event, each answer.
function heardOf(items) {
  const out = [];
  for (let i = 0; i < items.length;) {
    if (items[i] === 0) {
      for (const payload of items[i + 2]) out.push({ event: items[i + 1], payload });
      i += 3;
    } else {
      out.push({ call: items[i + 1], ok: items[i + 2], value: items[i + 3] });
      i += 4;
    }
  }
  return out;
}

test.each(TABLE.cases.map((c) => [c.what, c]))('%s', async (_what, c) => {
  const names = [...new Set(c.queue.filter((op) => op[0] === 'events').map((op) => op[1]))];
  const calls = c.queue.filter((op) => op[0] === 'answer' || op[0] === 'answer ahead').map((op) => op[1]);
  const page = await browser.context.newPage();
  const box = new OutboxPipe();
  try {
    await page.evaluate(`${CHANNEL}\n${PAGE_API}`);
    // The page listens to each name (calls 1 to n), then makes one call for
    // each answer of the case, and notes each event and answer as it comes.
    await page.evaluate(
      ({ names, calls }) => {
        window.__heard = [];
        for (const name of names) {
          window.__QM__.listen(name, (e) => window.__heard.push({ event: e.event, payload: e.payload }));
        }
        for (const call of calls) {
          const entry = { call };
          window.__QM__
            .invoke('probe', {}, (ok) => {
              entry.ok = ok;
              window.__heard.push(entry);
            })
            .then(
              (v) => (entry.value = v),
              (e) => (entry.value = e),
            );
        }
      },
      { names, calls },
    );
    const posted = await page.evaluate(() => window.__posted.map((m) => m.id));
    expect(posted).toEqual([...names, ...calls].map((_, i) => i + 1));
    const callOf = new Map(calls.map((call, i) => [call, names.length + 1 + i]));
    // The page runs the next batch.
    const runOne = async () => {
      const batch = await box.take();
      expect(batch).not.toBe(null);
      await page.evaluate(batch.script);
      expect(await box.done(batch.number, 0)).toBe(0);
    };
    for (let i = 0; i < names.length; i += 1) await box.addAnswer(i + 1, true, null, 'ahead');
    for (let i = 0; i < names.length; i += 1) await runOne();
    for (const op of c.queue) {
      if (op[0] === 'events') {
        await box.addEvents(JSON.stringify(op[1]), op[2].map((p) => JSON.stringify(expand(p))).join(','));
      } else if (op[0] === 'send') {
        for (let i = 0; i < op[1]; i += 1) await runOne();
      } else {
        await box.addAnswer(callOf.get(op[1]), op[2], expand(op[3]), op[0] === 'answer' ? 'in_turn' : 'ahead');
      }
    }
    while (box.waiting) await runOne();
    expect(box.bytes).toBe(0);
    expect(await page.evaluate(() => window.__heard)).toEqual(heardOf(expand(c.delivered)));
  } finally {
    box.close();
    await page.close();
  }
});
