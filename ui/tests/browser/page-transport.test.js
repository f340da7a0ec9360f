// What the shell writes for a page, read by the real page API: the C++ test
// of the page transport (page_outbox_test) writes, for each of its cases, the
// exact scripts its outbox hands the page and the values the page must
// receive; here each case's scripts run, in order, through page_api.js over a
// stand-in for the web view's message channel.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { expect, test } from 'vitest';

const SCRIPTS = fileURLToPath(
  new URL('../../../build/test/desktop/tests/shell/page_transport_scripts.json', import.meta.url),
);
const PAGE_API = readFileSync(
  fileURLToPath(new URL('../../../desktop/platform/linux/gtk/page_api.js', import.meta.url)),
  'utf8',
);

function loadCases() {
  if (!existsSync(SCRIPTS)) throw new Error(`${SCRIPTS} is missing: run page_outbox_test first`);
  return JSON.parse(readFileSync(SCRIPTS, 'utf8')).cases;
}

// A page with the real page API whose channel only records what it posts.
function page() {
  const posted = [];
  const context = vm.createContext({
    console,
    document: { addEventListener() {} },
    webkit: { messageHandlers: { qm: { postMessage: (m) => posted.push(m) } } },
  });
  context.window = context;
  vm.runInContext(PAGE_API, context);
  return { qm: context.__QM__, posted, run: (script) => vm.runInContext(script, context) };
}

test.each(loadCases().map((c) => [c.what, c]))('%s', async (_what, c) => {
  const { qm, posted, run } = page();
  const heard = [];
  const hasEvents = c.received.some((r) => r.event !== undefined);
  // The listen call is call 1 where events are sent.
  const listening = hasEvents ? qm.listen('x', (e) => heard.push({ event: e.event, payload: e.payload })) : null;
  const calls = c.received.filter((r) => r.call !== undefined && !(hasEvents && r.call === 1));
  const answers = calls.map((r) => {
    const entry = { call: r.call };
    // In the order the answers arrive among the events.
    const settled = (ok) => {
      entry.ok = ok;
      heard.push(entry);
    };
    return qm.invoke('probe', {}, settled, c.pieces ? { textPieces: true } : undefined).then(
      (value) => (entry.value = value),
      (error) => (entry.value = error),
    );
  });
  expect(posted.map((m) => m.id)).toEqual([...(hasEvents ? [1] : []), ...calls.map((r) => r.call)]);
  for (const script of c.scripts) run(script);
  await Promise.all(answers);
  if (listening) await listening;
  let inPieces = 0;
  const asText = (_key, v) => {
    if (!qm.isTextPieces(v)) return v;
    inPieces += 1;
    expect(Object.isFrozen(v) && Object.isFrozen(v.pieces)).toBe(true);
    const text = v.pieces.join('');
    expect(v.length).toBe(text.length);
    return text;
  };
  const expected = c.received.filter((r) => !(hasEvents && r.call === 1));
  expect(JSON.stringify(heard, asText)).toBe(JSON.stringify(expected));
  expect(inPieces > 0).toBe(c.pieces);
});
