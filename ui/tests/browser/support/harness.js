// Real Debian chromium driven by playwright-core, showing the built pages
// from a loopback server, each page with its own bridge double.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inject } from 'vitest';
import { BridgeDouble } from './bridge-double.js';

import { CHROMIUM, CHROMIUM_ARGS } from './browser-args.js';

export { CHROMIUM, CHROMIUM_ARGS };

// One browser for a test file; close() also removes its profile folder.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'qm-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1000, height: 700 },
  });
  // Actions (a click, a fill) wait this long for the page: a page drawing
  // megabytes on a loaded machine takes its clicks late, and a click that
  // never lands still fails. The tests' own limits lie above it.
  context.setDefaultTimeout(120000);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The address of the built pages (served by the global set-up).
export function pagesUrl(which = 'dev') {
  return inject(which === 'prod' ? 'qmPagesUrlProd' : 'qmPagesUrl');
}

// Opens one page of the build with a fresh bridge double.
// options: engine, commands (see BridgeDouble), path ("/index.html"),
// userAgent, clock (install a test clock before loading), build ("dev": React's development build with its checks,
// "prod": the build the program ships).
export async function openPage(browser, options = {}) {
  const { path = '/index.html', build = 'dev' } = options;
  const double = new BridgeDouble(options);
  const page = await browser.context.newPage();
  const errors = [];
  const consoleLines = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  if (options.userAgent) {
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Emulation.setUserAgentOverride', { userAgent: options.userAgent });
  }
  await double.attach(page);
  if (options.clock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(pagesUrl(build) + path);
  return {
    page,
    double,
    errors,
    consoleLines,
    // Console lines of a type (log, warning, error) that start with a text.
    consoleWith(start, type) {
      return consoleLines.filter((l) => (!type || l.type === type) && l.text.startsWith(start));
    },
    async close() {
      await page.close().catch(() => {});
    },
  };
}

// Where screenshots go: $QM_ARTIFACT_DIR, else <repository>/artifacts.
export function artifactFolder() {
  const dir = process.env.QM_ARTIFACT_DIR || join(import.meta.dirname, '../../../../artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Imports archives through the Import dialog's "Add File", as a user would,
// and waits until their folder streams have ended.
export async function importByDialog(s, paths, corrupted = false) {
  s.double.command('dialog|open', () => paths);
  await s.page.getByRole('button', { name: 'Import', exact: true }).click();
  if (corrupted) await s.page.getByText('Corrupted File (PST / OST)').click();
  await s.page.getByRole('button', { name: 'Add File' }).click();
  await s.double.settle();
  await s.page.getByRole('button', { name: 'Done' }).click();
}
