// Opens the run-dialog test page in chromium with a fresh bridge double.
import { expect, inject } from 'vitest';
import { BridgeDouble } from './bridge-double.js';

export async function openRunsPage(browser, options = {}) {
  const double = new BridgeDouble(options);
  const page = await browser.context.newPage();
  const errors = [];
  const consoleLines = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => consoleLines.push(m.text()));
  await double.attach(page);
  // Pages of one browser share local storage: each test page starts empty
  // (and keeps what it stores across its own reloads).
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('qm-test-page')) {
      localStorage.clear();
      sessionStorage.setItem('qm-test-page', '1');
    }
  });
  if (options.clock) await page.clock.install({ time: 1_000_000 });
  if (options.init) await page.addInitScript(options.init);
  await page.goto(inject('qmRunsHarnessUrl') + '/index.html');
  await page.waitForFunction(() => window.__harness && window.__harness.ready);
  const h = {
    page,
    double,
    errors,
    consoleLines,
    set: (patch) => page.evaluate((p) => window.__harness.set(p), patch),
    testId: (id) => page.locator(`[data-testid="${id}"]`),
    button: (name) => page.getByRole('button', { name, exact: true }),
    // Waits until the engine has received `n` requests of `command`.
    async requests(command, n = 1) {
      for (let i = 0; i < 500; i += 1) {
        const got = double.requestsOf(command);
        if (got.length >= n) return got;
        await new Promise((r) => setTimeout(r, 10));
      }
      throw new Error(`no ${n} ${command} request(s); got ${double.requestsOf(command).length}`);
    },
    async close() {
      await page.close().catch(() => {});
    },
  };
  return h;
}

// An engine handler of a run that streams `lines` and then waits at a gate
// until the test opens it, answering `reply`.
export function gatedRun(lines = [], reply = { success: true }) {
  return async (request, ctx) => {
    for (const l of lines) ctx.emit(l);
    await ctx.gate();
    return reply;
  };
}

export const ARCHIVES = [
  { id: '/mail/first.pst', isCorrupt: false },
  { id: '/mail/second.pst', isCorrupt: true },
  { id: '/mail/third.ost' },
];

export const FOLDERS = [
  { id: 'r1', name: 'Inbox', children: [{ id: 'r2', name: 'Receipts', children: [] }] },
  { id: 'r3', name: 'Sent Items', children: [] },
  { id: 'r4', name: 'Archive', children: [{ id: 'r5', name: 'Inbox', children: [] }] },
];

// The migration dialog's target list, its sign-in fields and a manual sign-in.
export async function chooseTarget(h, label) {
  await h.testId('migration-target').click();
  await h.testId('migration-target-list').getByRole('option', { name: label }).click();
}

export async function fill(h, fields) {
  for (const [name, value] of Object.entries(fields)) await h.testId(`field-${name}`).fill(value);
}

export async function manualSignIn(h, fields) {
  await fill(h, fields);
  await h.testId('authenticate').click();
  await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
}
