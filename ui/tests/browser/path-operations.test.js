// The double's path operations, called through the page API as the pages
// call them, against the table of cases that the shell's own path
// operations pass too.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { openPage, startBrowser } from './support/harness.js';

const TABLE = JSON.parse(
  readFileSync(
    fileURLToPath(new URL('../../../desktop/tests/shell/path_operation_cases.json', import.meta.url)),
    'utf8',
  ),
);

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

test('every case of the shell table gives its answer or error', async () => {
  const s = await openPage(browser, { path: '/splash.html' });
  const got = await s.page.evaluate(
    (cases) =>
      Promise.all(
        cases.map((c) =>
          window.__QM__.invoke(c.operation, c.arguments).then(
            (answer) => ({ answer }),
            (error) => ({ error }),
          ),
        ),
      ),
    TABLE.cases,
  );
  const want = TABLE.cases.map((c) => ('error' in c ? { error: c.error } : { answer: c.answer }));
  const label = (c) => `${c.operation} ${JSON.stringify(c.arguments)}`;
  expect(Object.fromEntries(TABLE.cases.map((c, i) => [label(c), got[i]]))).toEqual(
    Object.fromEntries(TABLE.cases.map((c, i) => [label(c), want[i]])),
  );
  await s.close();
});
