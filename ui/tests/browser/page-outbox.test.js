// The double's outbox against the table of cases that the shell's outbox
// passes too: the same batches, the same parts, the same references.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';
import { BATCH_BYTES, PageOutbox } from './support/page-outbox.js';
import { scriptJson } from './support/script-json.js';

const TABLE = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../desktop/tests/shell/page_outbox_cases.json', import.meta.url)), 'utf8'),
);
const PART_START = 'window.__QM__._part(';
const BATCH_START = 'window.__QM__._batch(';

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

// What the page makes of the batches, as the page API reads them: the shape
// of what was sent and the items it hands on.
function replay(scripts) {
  const sent = [];
  const delivered = [];
  let parts = [];
  for (const script of scripts) {
    if (script.startsWith(PART_START)) {
      expect(Buffer.byteLength(script)).toBeLessThanOrEqual(BATCH_BYTES);
      const comma = script.indexOf(',');
      expect(Number(script.slice(PART_START.length, comma))).toBe(parts.length);
      parts.push(JSON.parse(script.slice(comma + 1, -1)));
      if (sent.length === 0 || Array.isArray(sent[sent.length - 1])) sent.push({ parts: 0 });
      sent[sent.length - 1].parts = parts.length;
      continue;
    }
    const items = JSON.parse(script.slice(BATCH_START.length, -1));
    sent.push(items);
    for (let i = 0; i < items.length;) {
      const tag = items[i];
      const size = tag === 0 || tag === 3 ? 3 : tag === 4 ? 5 : 4;
      if (tag < 2) {
        delivered.push(...items.slice(i, i + size));
      } else if (tag === 4) {
        // Each long string from its parts, then the rest: the value with
        // each of them null, and the path to each.
        let at = 0;
        const texts = items[i + 3].map((n) => parts.slice(at, (at += n)).join(''));
        expect(parts.length - at).toBe(items[i + 4]);
        const [rest, paths] = JSON.parse(parts.slice(at).join(''));
        expect(paths.length).toBe(texts.length);
        let value = rest;
        paths.forEach((path, k) => {
          if (path.length === 0) {
            value = texts[k];
            return;
          }
          const holder = path.slice(0, -1).reduce((v, step) => v[step], value);
          expect(holder[path[path.length - 1]]).toBe(null);
          holder[path[path.length - 1]] = texts[k];
        });
        delivered.push(1, items[i + 1], items[i + 2], value);
        parts = [];
      } else {
        expect(items[i + size - 1]).toBe(parts.length);
        delivered.push(tag === 2 ? 1 : 0, ...items.slice(i + 1, i + size - 1), JSON.parse(parts.join('')));
        parts = [];
      }
      i += size;
    }
  }
  return { sent, delivered };
}

test.each(TABLE.cases.map((c) => [c.what, c]))('%s', async (_what, c) => {
  const scripts = [];
  let more = () => {};
  const box = new PageOutbox(
    async (script) => scripts.push(script),
    () => more(),
  );
  // The page takes the next batch and runs it.
  const sendOne = () =>
    new Promise((resolve) => {
      more = resolve;
      box.send();
    });
  for (const op of c.queue) {
    if (op[0] === 'events') box.events(op[1], op[2].map((p) => JSON.stringify(expand(p))).join(','));
    else if (op[0] === 'send') for (let i = 0; i < op[1]; i += 1) await sendOne();
    else {
      expect(['answer', 'answer ahead']).toContain(op[0]);
      box.answer(op[1], op[2], scriptJson(expand(op[3])), { ahead: op[0] === 'answer ahead' });
    }
  }
  await new Promise((resolve) => {
    more = () => (box.waiting ? box.send() : resolve());
    box.send();
  });
  const r = replay(scripts);
  expect(r.sent).toEqual(expand(c.sent));
  expect(r.delivered).toEqual(expand(c.delivered));
});
