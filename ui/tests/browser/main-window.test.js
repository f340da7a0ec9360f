// The main window against the bridge double: the folder tree as records
// stream, paging, failures, superseded replies, the engine killed mid-way.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { artifactFolder, openPage, startBrowser } from './support/harness.js';
import { archiveEngine, demoArchive, folderLine, makeMessages, messageLine } from './support/archive-engine.js';
import { TERMINATED } from './support/bridge-double.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const PATH = '/data/mail.pst';

async function importByDialog(s, paths, corrupted = false) {
  s.double.command('dialog|open', () => paths);
  await s.page.getByRole('button', { name: 'Import', exact: true }).click();
  if (corrupted) await s.page.getByText('Corrupted File (PST / OST)').click();
  await s.page.getByRole('button', { name: 'Add File' }).click();
  await s.double.settle();
  await s.page.getByRole('button', { name: 'Done' }).click();
}

const treeText = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('[data-testid=archive-row],[data-testid=folder-row]')).map((el) =>
      el.dataset.testid === 'archive-row'
        ? '#' + el.textContent
        : ' '.repeat((parseInt(el.style.paddingLeft, 10) - 32) / 16) + el.textContent,
    ),
  );

const rowIds = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('[data-testid=message-row]')).map((el) => el.dataset.id));

describe('folder tree', () => {
  test('grows while records stream, children before parents and repeats included', async () => {
    const steps = [
      [{ id: 'A1', parent: 'A', name: 'Child first' }],
      [{ id: 'R', name: 'Root', root: true }],
      [{ id: 'B', parent: 'R', name: 'Inbox', count: 2 }, { id: 'B', parent: 'R', name: 'Inbox', count: 2 }],
      [{ id: 'A', parent: 'R', name: 'Parent later' }],
      [{ id: 'A1', parent: 'A', name: 'Child first' }],
    ];
    // The tree after each step.
    const want = [
      ['#mail.pst'],
      ['#Root'],
      ['#Root', 'Inbox2'],
      ['#Root', 'Inbox2', 'Parent later', ' Child first'],
      ['#Root', 'Inbox2', 'Parent later', ' Child first'],
    ];
    const s = await openPage(browser, {
      engine: {
        'list-folders-streaming': async (req, ctx) => {
          for (const step of steps) {
            for (const f of step) ctx.emit(folderLine(req.PstPath, f));
            await ctx.gate();
          }
          return { success: true };
        },
      },
    });
    s.double.command('dialog|open', () => [PATH]);
    await s.page.getByRole('button', { name: 'Import', exact: true }).click();
    await s.page.getByRole('button', { name: 'Add File' }).click();
    await s.page.getByRole('button', { name: 'Done' }).click();
    for (let i = 0; i < steps.length; i += 1) {
      await expect.poll(() => s.double.gatesWaiting).toBe(1);
      await s.double.flush();
      await expect.poll(() => treeText(s.page)).toEqual(want[i]);
      s.double.open();
    }
    await s.double.settle();
    expect(await treeText(s.page)).toEqual(want[want.length - 1]);
    expect(await s.page.getByTestId('archive-row').getAttribute('data-status')).toBe('ready');
    await s.close();
  });
});
