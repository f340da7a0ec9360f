// The window frame: listeners attached once, title bar and quit, dialogs of
// the toolbar, pane dividers.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { importByDialog, openPage, startBrowser } from './support/harness.js';
import { archiveEngine, demoArchive } from './support/archive-engine.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

describe('listeners', () => {
  test('each is attached once, also under React development checks', async () => {
    const counts = {};
    for (const build of ['prod', 'dev']) {
      const s = await openPage(browser, { build });
      await s.page.getByTestId('main-window').waitFor();
      // Every listener is attached; a second attachment would follow soon after.
      await expect
        .poll(async () => {
          const n = [];
          for (const e of ['sidecar-log', 'drag-enter', 'drag-leave', 'drag-drop'])
            n.push(await s.double.handlerCount(e));
          return Math.min(...n);
        })
        .toBeGreaterThanOrEqual(1);
      await s.page.waitForTimeout(300);
      await s.double.flush();
      counts[build] = [];
      for (const e of ['sidecar-log', 'drag-enter', 'drag-leave', 'drag-drop']) {
        counts[build].push(await s.double.handlerCount(e));
      }
      await s.close();
    }
    expect(counts.dev).toEqual(counts.prod);
    expect(counts.prod.slice(1)).toEqual([1, 1, 1]);
    expect(counts.prod[0]).toBeGreaterThanOrEqual(1);
  });

  test('a record delivered once is applied once', async () => {
    const s = await openPage(browser, { build: 'dev', engine: archiveEngine(demoArchive('/d/a.pst', { inbox: 4 })) });
    await importByDialog(s, ['/d/a.pst']);
    await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('list-count').textContent()).toBe('4 Items');
    expect(await s.page.getByTestId('folder-row').count()).toBe(4);
    await s.close();
  });
});

describe('title bar', () => {
  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'circle-buttons'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'flat-buttons'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'flat-buttons'],
  ])('%s: %s', async (ua, style) => {
    const s = await openPage(browser, { userAgent: ua });
    expect(await s.page.getByTestId(style).count()).toBe(1);
    await s.page.getByTestId(style).getByRole('button', { name: 'Minimize' }).click();
    await s.page.getByTestId(style).getByRole('button', { name: 'Maximize' }).click();
    await s.page.getByTestId(style).getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => s.page.getByTestId('quit-dialog').count()).toBe(1);
    expect(await s.page.getByTestId('quit-dialog').innerText()).toContain('Are you sure you want to quit?');
    await s.page.getByRole('button', { name: 'Cancel' }).click();
    expect(await s.page.getByTestId('quit-dialog').count()).toBe(0);
    expect(s.double.callsOf('window|close')).toHaveLength(0);
    await s.page.getByTestId(style).getByRole('button', { name: 'Close' }).click();
    await s.page.getByRole('button', { name: 'Quit' }).click();
    await s.double.flush();
    expect(s.double.calls.filter((c) => c.command.startsWith('window|')).map((c) => c.command)).toEqual([
      'window|minimize',
      'window|toggle_maximize',
      'window|close',
    ]);
    await s.close();
  });
});

describe('toolbar dialogs', () => {
  test('Convert and Migrate wait for an archive; Help keeps its section; About closes outside', async () => {
    const s = await openPage(browser, { engine: archiveEngine(demoArchive('/d/a.pst')) });
    const convert = s.page.getByRole('button', { name: 'Convert' });
    expect(await convert.getAttribute('aria-disabled')).toBe('true');
    await importByDialog(s, ['/d/a.pst']);
    expect(await convert.getAttribute('aria-disabled')).toBe('false');

    await s.page.getByRole('button', { name: 'Help' }).click();
    await s.page.getByRole('button', { name: 'Client Migration' }).click();
    expect((await s.page.getByTestId('help-content').locator('h2').innerText()).trim()).toBe('Migration');
    await s.page.getByTestId('help-dialog').getByRole('button', { name: 'Close' }).click();
    await s.page.getByRole('button', { name: 'Help' }).click();
    expect((await s.page.getByTestId('help-content').locator('h2').innerText()).trim()).toBe('Migration');
    await s.page.getByTestId('help-dialog').getByRole('button', { name: 'Close' }).click();

    await s.page.getByRole('button', { name: 'Info' }).click();
    await s.page.getByText('Version 25.7.4').click();
    expect(await s.page.getByTestId('about-dialog').count()).toBe(1);
    s.double.command('process|open', () => Promise.reject('refused'));
    await s.page.getByRole('button', { name: 'Website' }).click();
    await s.page.getByRole('button', { name: 'Contact Us' }).click();
    await s.double.flush();
    expect(s.double.callsOf('process|open').map((a) => a.path)).toEqual([
      'https://quillmere.app',
      'mailto:support@quillmere.app',
    ]);
    expect(await s.page.getByTestId('about-dialog').count()).toBe(1);
    await s.page.mouse.click(10, 690);
    expect(await s.page.getByTestId('about-dialog').count()).toBe(0);
    await s.close();
  });
});

describe('pane dividers', () => {
  test.each([
    ['folder-divider', 'folder-pane', -400, 150],
    ['folder-divider', 'folder-pane', 100, 350],
    ['folder-divider', 'folder-pane', 600, 500],
    ['list-divider', 'list-pane', -300, 200],
    ['list-divider', 'list-pane', 500, 600],
  ])('%s (%s) moved by %i px: %i px wide', async (divider, pane, dx, want) => {
    const s = await openPage(browser);
    const box = await s.page.getByTestId(divider).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + 200;
    await s.page.mouse.move(x, y);
    await s.page.mouse.down();
    await s.page.mouse.move(x + dx / 2, y);
    await s.page.mouse.move(x + dx, y);
    await s.page.mouse.up();
    expect((await s.page.getByTestId(pane).boundingBox()).width).toBe(want);
    await s.close();
  });
});
