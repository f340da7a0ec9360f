// The main window against the bridge double: the folder tree as records
// stream, paging, failures, superseded replies, the engine killed mid-way.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { artifactFolder, importByDialog, openPage, startBrowser } from './support/harness.js';
import { archiveEngine, demoArchive, folderLine, makeMessages, messageLine } from './support/archive-engine.js';
import { TERMINATED } from './support/bridge-double.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const PATH = '/data/mail.pst';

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
      [
        { id: 'B', parent: 'R', name: 'Inbox', count: 2 },
        { id: 'B', parent: 'R', name: 'Inbox', count: 2 },
      ],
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
  test('archive and folder names without bidirectional controls', async () => {
    const s = await openPage(browser, {
      engine: {
        'list-folders-streaming': async (req, ctx) => {
          ctx.emit(folderLine(req.PstPath, { id: 'R', name: 'Mail\u202Etsp.exe', root: true }));
          ctx.emit(folderLine(req.PstPath, { id: 'B', parent: 'R', name: '\u2067Inbox\u2069\u200F' }));
          return { success: true };
        },
      },
    });
    await importByDialog(s, ['/data/\u202Egpj.pst']);
    await expect.poll(() => treeText(s.page)).toEqual(['#Mailtsp.exe', 'Inbox']);
    await s.close();
  });
});

test('archive and folder names of megabytes are shown cut, in the tree, its tooltips and the import list', async () => {
  const MB5 = 5 * 1024 * 1024;
  const s = await openPage(browser, {
    engine: {
      'list-folders-streaming': async (req, ctx) => {
        ctx.emit(folderLine(req.PstPath, { id: 'R', name: `Archive ${'a'.repeat(MB5)}`, root: true }));
        ctx.emit(folderLine(req.PstPath, { id: 'B', parent: 'R', name: `Folder ${'f'.repeat(MB5)}` }));
        return { success: true };
      },
    },
  });
  await importByDialog(s, ['/data/big.pst']);
  await expect.poll(() => s.page.getByTestId('folder-row').count()).toBe(1);
  // What the page lays out of each name: its text and its tooltip.
  const laidOut = () =>
    s.page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-testid=archive-row],[data-testid=folder-row],[title]')).map((el) =>
        Math.max(el.textContent.length, (el.getAttribute('title') ?? '').length),
      ),
    );
  const most = async () => Math.max(...(await laidOut()));
  expect(await most()).toBeLessThan(2100);
  expect(await s.page.getByTestId('archive-name').textContent()).toMatch(/^Archive a+\u2026$/);
  await s.page.getByRole('button', { name: 'Import', exact: true }).click();
  await expect.poll(() => s.page.getByRole('button', { name: 'Done' }).count()).toBe(1);
  expect(await most()).toBeLessThan(2100);
  expect(s.errors).toEqual([]);
  await s.close();
});

describe('deep folder trees', () => {
  const DEPTH = 30000;
  // A chain of folders, each the only child of the one before.
  const chain = () =>
    Array.from({ length: DEPTH }, (_, i) => ({ id: `F${i}`, parent: i === 0 ? 'R' : `F${i - 1}`, name: `Level ${i}` }));

  async function importStream(folders) {
    const s = await openPage(browser, {
      engine: {
        'list-folders-streaming': async (req, ctx) => {
          ctx.emit(folderLine(req.PstPath, { id: 'R', name: 'Deep', root: true }));
          for (const f of folders) ctx.emit(folderLine(req.PstPath, f));
          return { success: true };
        },
      },
    });
    await importByDialog(s, [PATH]);
    return s;
  }

  // The ids of the folder rows drawn after the folder pane scrolled to its end.
  const lastRows = async (page) => {
    await page.evaluate(() => {
      const pane = document.querySelector('[data-testid=folder-pane] .overflow-y-auto');
      pane.scrollTop = pane.scrollHeight;
    });
    await page.waitForTimeout(0);
    return page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-testid=folder-row]')).map((r) => r.dataset.folderId),
    );
  };

  test.each([
    ['parents first', (c) => c],
    ['children first', (c) => c.reverse()],
  ])('a chain %s, 30,000 levels deep, is placed whole and the window stays', async (_, order) => {
    const s = await importStream(order(chain()));
    await expect.poll(() => s.page.getByTestId('archive-row').getAttribute('data-status')).toBe('ready');
    await expect.poll(async () => (await lastRows(s.page)).includes(`F${DEPTH - 1}`)).toBe(true);
    expect(await s.page.getByRole('button', { name: 'Import', exact: true }).isVisible()).toBe(true);
    await s.page
      .getByTestId('folder-row')
      .filter({ hasText: `Level ${DEPTH - 1}` })
      .click();
    await expect.poll(() => s.page.getByTestId('list-title').innerText()).toContain(`Level ${DEPTH - 1}`);
    // The deepest folder's name is in sight, not thousands of indents away.
    const inSight = await s.page.evaluate(
      (name) => {
        const pane = document.querySelector('[data-testid=folder-pane]').getBoundingClientRect();
        const row = Array.from(document.querySelectorAll('[data-testid=folder-row]')).find(
          (r) => r.textContent === name,
        );
        const text = row.querySelector('span.truncate').getBoundingClientRect();
        return text.left >= pane.left && text.left < pane.right - 40;
      },
      `Level ${DEPTH - 1}`,
    );
    expect(inSight).toBe(true);
    expect(s.errors).toEqual([]);
    await s.close();
  });

  test('a tree with folders whose parent never arrives says the import failed', async () => {
    const s = await importStream([
      { id: 'A', parent: 'R', name: 'Inbox' },
      { id: 'B', parent: 'missing', name: 'Lost' },
    ]);
    await expect.poll(() => s.page.getByTestId('archive-row').getAttribute('data-status')).toBe('failed');
    expect(s.consoleWith('Import error:').map((l) => l.text)).toEqual([
      'Import error: 1 folders whose parent folder never arrived',
    ]);
    await s.close();
  });
});

test('two archives whose folders share ids: the folder is selected in its own archive only', async () => {
  const names = { '/data/one.pst': ['One', 'Inbox of one'], '/data/two.pst': ['Two', 'Inbox of two'] };
  const s = await openPage(browser, {
    engine: {
      'list-folders-streaming': async (req, ctx) => {
        const [root, inbox] = names[req.PstPath];
        ctx.emit(folderLine(req.PstPath, { id: 'R', name: root, root: true }));
        ctx.emit(folderLine(req.PstPath, { id: 'I', parent: 'R', name: inbox }));
        return { success: true };
      },
      'list-messages': async () => ({ success: true, count: 0 }),
    },
  });
  await importByDialog(s, Object.keys(names));
  const selected = () =>
    s.page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-testid=folder-row][data-selected=true]')).map((r) => r.textContent),
    );
  for (const inbox of ['Inbox of two', 'Inbox of one']) {
    await s.page.getByTestId('folder-row').filter({ hasText: inbox }).click();
    await s.double.settle();
    await expect.poll(selected).toEqual([inbox]);
    expect(await s.page.getByTestId('list-title').textContent()).toBe(inbox);
  }
  await s.close();
});

// Opens the main page with the demo archive imported and returns the session.
async function withArchive(archives, extraEngine = {}, options = {}) {
  const engine = { ...archiveEngine(archives), ...extraEngine };
  const s = await openPage(browser, { engine, ...options });
  await importByDialog(s, Object.keys(archives));
  return s;
}

const folder = (s, name) => s.page.getByTestId('folder-row').filter({ hasText: name }).first();
const count = async (s) => (await s.page.getByTestId('list-count').textContent()).trim();

describe.each(['shell', 'max'])('paging (%s batching)', (batching) => {
  test.each([
    [0, 1, false],
    [499, 1, false],
    [500, 2, false],
    [1234, 3, false],
  ])('%i items: %i page(s), then no Load More', async (n, pages) => {
    const s = await withArchive(demoArchive(PATH, { inbox: n }), {}, { batching });
    await folder(s, 'Inbox').click();
    await s.double.settle();
    for (let p = 1; p < pages; p += 1) {
      await expect.poll(() => count(s)).toBe(`${Math.min(n, p * 500)} Items`);
      await s.page.getByTestId('load-more').click();
      await s.double.settle();
    }
    await expect.poll(() => count(s)).toBe(`${n} Items`);
    await expect(s.page.getByTestId('load-more').count()).resolves.toBe(0);
    const listings = s.double.requestsOf('list-messages');
    expect(listings.map((r) => r.Skip)).toEqual(Array.from({ length: pages }, (_, i) => i * 500));
    expect(listings.every((r) => r.Take === 500 && r.FolderName === 'IN' && r.IsCorrupt === false)).toBe(true);
    await s.close();
  });

  test('a page of exactly 500 keeps Load More until a page counts 0', async () => {
    const s = await withArchive(demoArchive(PATH, { inbox: 500 }), {}, { batching });
    await folder(s, 'Inbox').click();
    await s.double.settle();
    expect(await s.page.getByTestId('load-more').textContent()).toBe('Load More');
    // Search hides it, a single blank included.
    await s.page.getByPlaceholder('Search items...').fill(' ');
    await expect.poll(() => s.page.getByTestId('load-more').count()).toBe(0);
    await s.page.getByPlaceholder('Search items...').fill('subject 49');
    await expect.poll(() => count(s)).toBe('11 Items');
    await s.page.getByPlaceholder('Search items...').fill('');
    await s.page.getByTestId('load-more').click();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('load-more').count()).toBe(0);
    await s.close();
  });
});

describe('failures', () => {
  test('a failed page is asked again, rows are not doubled, nothing loops', async () => {
    let failures = 1;
    const archives = demoArchive(PATH, { inbox: 700 });
    const base = archiveEngine(archives);
    const s = await withArchive(archives, {
      'list-messages': async (req, ctx) => {
        if (req.Skip === 500 && failures > 0) {
          failures -= 1;
          for (const m of archives[PATH].messages.IN.slice(500, 510)) ctx.emit(messageLine(m));
          return { success: false, error: 'read error' };
        }
        return base['list-messages'](req, ctx);
      },
    });
    await folder(s, 'Inbox').click();
    await s.double.settle();
    await s.page.getByTestId('load-more').click();
    await s.double.settle();
    await expect.poll(() => s.page.getByText('Could not load more items.').count()).toBe(1);
    expect(s.double.requestsOf('list-messages')).toHaveLength(2);
    await s.page.getByTestId('load-more').click();
    await s.double.settle();
    await expect.poll(() => count(s)).toBe('700 Items');
    expect(s.double.requestsOf('list-messages').map((r) => r.Skip)).toEqual([0, 500, 500]);
    await expect.poll(() => s.page.getByTestId('load-more').count()).toBe(0);
    await s.close();
  });

  test.each([
    ['a reply that is not a success', () => ({ success: false })],
    ['a rejection', () => Promise.reject('Failed to parse sidecar response')],
  ])('a first page that fails (%s) says so and can be asked again', async (_n, fail) => {
    const archives = demoArchive(PATH, { inbox: 3 });
    const base = archiveEngine(archives);
    let first = true;
    const s = await withArchive(archives, {
      'list-messages': (req, ctx) => {
        if (first) {
          first = false;
          return fail();
        }
        return base['list-messages'](req, ctx);
      },
    });
    await folder(s, 'Inbox').click();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('list-failed').count()).toBe(1);
    await s.page.getByRole('button', { name: 'Try Again' }).click();
    await s.double.settle();
    await expect.poll(() => count(s)).toBe('3 Items');
    await s.close();
  });

  test('a failed import whose name is too long for the pane cuts the name only once the mark is its icon', async () => {
    const path = '/data/A very long archive name kept for the year 2019.pst';
    const s = await withArchive(demoArchive(path), {
      'list-folders-streaming': () => ({ success: false, error: `Not an Outlook data file: ${path}` }),
    });
    const row = s.page.getByTestId('archive-row');
    await expect.poll(() => row.getAttribute('data-status')).toBe('failed');
    const [name, mark, again, box] = await row.evaluate((el) =>
      [
        el.querySelector('[data-testid=archive-name]'),
        el.querySelector('[data-testid=import-failure]'),
        el.querySelector('[aria-label="Import again"]'),
        el,
      ].map((e) => e.getBoundingClientRect().toJSON()),
    );
    // The name is cut, the mark keeps its icon (14 px), Import again stays in the row.
    expect(await s.page.getByTestId('archive-name').evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
    expect(name.width).toBeGreaterThan(100);
    expect(mark.width).toBeGreaterThanOrEqual(14);
    expect(mark.width).toBeLessThan(20);
    expect(again.right).toBeLessThanOrEqual(box.right);
    await s.close();
  });

  test('a failed import keeps its name readable, tells why, and can be imported again', async () => {
    let fail = true;
    const path = '/data/Archive 2019.pst';
    const why = `Not an Outlook data file: ${path}`;
    const archives = demoArchive(path);
    const base = archiveEngine(archives);
    const s = await withArchive(archives, {
      'list-folders-streaming': (req, ctx) => {
        if (fail) {
          fail = false;
          return { success: false, error: why };
        }
        return base['list-folders-streaming'](req, ctx);
      },
    });
    const row = s.page.getByTestId('archive-row');
    await expect.poll(() => row.getAttribute('data-status')).toBe('failed');
    // The name is shown whole; the reason is on hover and one click away.
    const name = s.page.getByTestId('archive-name');
    expect(await name.textContent()).toBe('Archive 2019.pst');
    // Whole to the fraction of a pixel: a web view may cut a text that its box is
    // narrower than by any amount, which whole-pixel widths do not show.
    const [text, box] = await name.evaluate((el) => {
      const r = document.createRange();
      r.selectNodeContents(el);
      return [r.getBoundingClientRect().width, el.getBoundingClientRect().width];
    });
    expect(text).toBeLessThanOrEqual(box);
    expect(await row.getAttribute('title')).toContain(`Import failed: ${why}`);
    await s.page.getByTestId('import-failure').click();
    await expect.poll(() => s.double.callsOf('dialog|message').length).toBe(1);
    expect(s.double.callsOf('dialog|message')[0].message).toBe(`Archive 2019.pst\n\nImport failed: ${why}`);
    // The import dialog lists it as failed, with the reason.
    await s.page.getByRole('button', { name: 'Import', exact: true }).click();
    expect(await s.page.getByTestId('import-row-failure').textContent()).toBe(`Import failed: ${why}`);
    await s.page.screenshot({ path: join(artifactFolder(), 'browser-failed-import-reason.png') });
    await s.page.getByRole('button', { name: 'Done' }).click();
    await s.page.getByRole('button', { name: 'Import again' }).click();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('archive-row').getAttribute('data-status')).toBe('ready');
    await expect.poll(() => folder(s, 'Inbox').count()).toBe(1);
    await s.close();
  });

  test.each(['listing', 'item', 'import'])('a kill while a %s request waits leaves a state to retry', async (what) => {
    const archives = demoArchive(PATH, { inbox: 3 });
    archives[PATH].items.in1 = { subject: 'Hello', from: 'Ann', body: 'text', message_class: 'IPM.Note' };
    const base = archiveEngine(archives);
    let hold = false;
    const held = (cmd) => async (req, ctx) => {
      if (hold) {
        if (cmd === 'list-messages') ctx.emit(messageLine(archives[PATH].messages.IN[0]));
        await ctx.gate();
      }
      return base[cmd](req, ctx);
    };
    const s = await withArchive(archives, {
      'list-messages': held('list-messages'),
      'get-message': held('get-message'),
      'list-folders-streaming': held('list-folders-streaming'),
    });
    hold = true;
    if (what === 'listing') {
      await folder(s, 'Inbox').click();
    } else if (what === 'item') {
      hold = false;
      await folder(s, 'Inbox').click();
      await s.double.settle();
      hold = true;
      await s.page.getByTestId('message-row').nth(1).click();
    } else {
      await s.page.getByRole('button', { name: 'Import', exact: true }).click();
      await s.page.getByRole('button', { name: 'Add File' }).click();
      await s.page.getByRole('button', { name: 'Done' }).click();
    }
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    s.double.kill();
    await s.double.settle();
    hold = false;
    if (what === 'listing') {
      await expect.poll(() => s.page.getByTestId('list-failed').count()).toBe(1);
      await s.page.getByRole('button', { name: 'Try Again' }).click();
      await s.double.settle();
      await expect.poll(() => count(s)).toBe('3 Items');
    } else if (what === 'item') {
      await expect.poll(() => s.page.getByTestId('reader-failed').count()).toBe(1);
      await s.page.getByRole('button', { name: 'Try Again' }).click();
      await s.double.settle();
      await expect.poll(() => s.page.getByTestId('reader-subject').textContent()).toBe('Hello');
    } else {
      await expect.poll(() => s.page.getByTestId('archive-row').getAttribute('data-status')).toBe('failed');
      await s.page.getByRole('button', { name: 'Import again' }).click();
      await s.double.settle();
      await expect.poll(() => s.page.getByTestId('archive-row').getAttribute('data-status')).toBe('ready');
    }
    expect(s.consoleLines.some((l) => l.text.includes(TERMINATED))).toBe(true);
    await s.close();
  });
});

describe('a listing that a run ends', () => {
  test('is asked again; its rows without an entry id are not doubled', async () => {
    const archives = demoArchive(PATH, { inbox: 3 });
    archives[PATH].messages.IN = archives[PATH].messages.IN.map((m) => ({ ...m, entry_id: undefined }));
    const base = archiveEngine(archives);
    let first = true;
    const s = await withArchive(archives, {
      'list-messages': async (req, ctx) => {
        if (first && req.FolderName === 'IN') {
          first = false;
          ctx.emit(messageLine(archives[PATH].messages.IN[0]));
          ctx.emit(messageLine(archives[PATH].messages.IN[1]));
          await ctx.gate();
        }
        return base['list-messages'](req, ctx);
      },
      'export-pst': async (req, ctx) => (await ctx.gate(), { success: true }),
    });
    await folder(s, 'Inbox').click();
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    // An export waits behind the listing; its Pause ends both.
    await s.page.getByRole('button', { name: 'Convert' }).click();
    await expect.poll(() => s.page.getByTestId('export-destination').inputValue()).not.toBe('');
    await s.page.getByRole('button', { name: 'Start Export' }).click();
    await s.page.getByRole('button', { name: 'Pause' }).click();
    await s.double.settle();
    await expect.poll(() => s.double.requestsOf('list-messages').length).toBe(2);
    await expect.poll(() => s.page.getByTestId('message-row').count()).toBe(3);
    await s.close();
  });
});

describe('a listing behind a run', () => {
  test('shows that it waits, and for which run, never an empty folder', async () => {
    const archives = demoArchive(PATH, { inbox: 3 });
    const s = await withArchive(archives, {
      'export-pst': async (req, ctx) => (ctx.emit('export working'), await ctx.gate(), { success: true }),
    });
    await folder(s, 'Calendar').click();
    await s.double.settle();
    await s.page.getByRole('button', { name: 'Convert' }).click();
    await expect.poll(() => s.page.getByTestId('export-destination').inputValue()).not.toBe('');
    await s.page.getByRole('button', { name: 'Start Export' }).click();
    await expect.poll(() => s.page.getByTestId('run-status').textContent()).toBe('export working');
    await s.page.getByRole('button', { name: 'Close dialog' }).click();
    await folder(s, 'Inbox').click();
    await expect.poll(() => s.double.requestsOf('list-messages').length).toBe(2);
    await s.double.flush();
    expect(await count(s)).toBe('Waiting...');
    expect(await s.page.getByTestId('list-waiting').textContent()).toBe(
      'Waiting for the export: the engine does one job at a time and lists this folder once the export ends or is paused.',
    );
    await s.page.screenshot({ path: join(artifactFolder(), 'browser-list-waiting-behind-run.png') });
    s.double.open();
    await s.double.settle();
    await expect.poll(() => count(s)).toBe('3 Items');
    expect(await s.page.getByTestId('list-waiting').count()).toBe(0);
    await s.close();
  });

  test('an item opened behind a run says it waits, and for which run, then shows', async () => {
    const archives = demoArchive(PATH, { inbox: 3 });
    const s = await withArchive(archives, {
      'export-pst': async (req, ctx) => (ctx.emit('export working'), await ctx.gate(), { success: true }),
    });
    await folder(s, 'Inbox').click();
    await expect.poll(() => count(s)).toBe('3 Items');
    await s.page.getByRole('button', { name: 'Convert' }).click();
    await expect.poll(() => s.page.getByTestId('export-destination').inputValue()).not.toBe('');
    await s.page.getByRole('button', { name: 'Start Export' }).click();
    await expect.poll(() => s.page.getByTestId('run-status').textContent()).toBe('export working');
    await s.page.getByRole('button', { name: 'Close dialog' }).click();
    await s.page.getByTestId('message-row').nth(1).click();
    await expect
      .poll(() => s.page.getByTestId('reader-loading').textContent())
      .toBe(
        'Waiting for the export: the engine does one job at a time and opens this item once the export ends or is paused.',
      );
    s.double.open();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('reader-loading').count()).toBe(0);
    await s.close();
  });
});

describe.each(['shell', 'max'])('superseded replies (%s batching)', (batching) => {
  test('rows and reply of a listing for a folder no longer selected stay out', async () => {
    const archives = demoArchive(PATH, { inbox: 600 });
    const base = archiveEngine(archives);
    let holdInbox = true;
    const s = await withArchive(
      archives,
      {
        'list-messages': async (req, ctx) => {
          if (req.FolderName === 'IN' && holdInbox) {
            ctx.emit(messageLine(archives[PATH].messages.IN[0]));
            await ctx.gate();
            for (const m of archives[PATH].messages.IN.slice(1, 500)) ctx.emit(messageLine(m));
            return { success: true, count: 500 };
          }
          return base['list-messages'](req, ctx);
        },
      },
      { batching },
    );
    await folder(s, 'Inbox').click();
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    await s.double.flush();
    await folder(s, 'Receipts').click();
    s.double.open();
    await s.double.settle();
    await expect.poll(() => rowIds(s.page)).toEqual(['sub0']);
    expect(await s.page.getByTestId('list-title').textContent()).toBe('Receipts');
    expect(await s.page.getByTestId('load-more').count()).toBe(0);
    await s.close();
  });

  test('a message reply for an item no longer selected is not shown', async () => {
    const archives = demoArchive(PATH, { inbox: 3 });
    archives[PATH].items.in0 = { subject: 'First', from: 'A', body: '', message_class: 'IPM.Note' };
    archives[PATH].items.in1 = { subject: 'Second', from: 'B', body: '', message_class: 'IPM.Note' };
    const base = archiveEngine(archives);
    const s = await withArchive(
      archives,
      {
        'get-message': async (req, ctx) => {
          if (req.EntryId === 'in0') await ctx.gate();
          return base['get-message'](req, ctx);
        },
      },
      { batching },
    );
    await folder(s, 'Inbox').click();
    await s.double.settle();
    await s.page.getByTestId('message-row').nth(0).click();
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    await s.page.getByTestId('message-row').nth(1).click();
    s.double.open();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('reader-subject').textContent()).toBe('Second');
    await s.page.waitForTimeout(50);
    expect(await s.page.getByTestId('reader-subject').textContent()).toBe('Second');
    await s.close();
  });

  test('removing the selected archive while its listing waits empties list and reader', async () => {
    const archives = demoArchive(PATH, { inbox: 3 });
    const base = archiveEngine(archives);
    const s = await withArchive(
      archives,
      {
        'list-messages': async (req, ctx) => {
          await ctx.gate();
          return base['list-messages'](req, ctx);
        },
      },
      { batching },
    );
    await folder(s, 'Inbox').click();
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    await s.page.getByRole('button', { name: 'Import', exact: true }).click();
    await s.page.getByRole('button', { name: 'Remove' }).click();
    await s.page.getByRole('button', { name: 'Done' }).click();
    s.double.open();
    await s.double.settle();
    expect(await count(s)).toBe('0 Items');
    expect(await s.page.getByTestId('list-title').textContent()).toBe('Select a Folder');
    await s.close();
  });
});

// The double sends a batch only when the engine can do nothing more on its
// own: the rest of a listing, its reply and everything the engine does next
// reach the page together.
describe('folder switches while a listing runs, in batches as large as they come', () => {
  const clicks = ['Receipts', 'Calendar', 'Inbox', 'Receipts', 'Calendar', 'Inbox'];
  test.each([
    ['another folder', ['Receipts'], 'SUB'],
    ['the same folder again (a double click)', ['Inbox'], 'IN'],
    ['twelve quick switches', [...clicks, ...clicks.slice(0, 5), 'Calendar'], 'CAL'],
  ])('%s: every row of the last folder clicked, and no other', async (_n, then, want) => {
    // Few enough rows that the list draws all of them.
    const archives = demoArchive(PATH, { inbox: 20 });
    archives[PATH].messages.SUB = makeMessages(16, 'sub');
    archives[PATH].messages.CAL = makeMessages(12, 'cal');
    const base = archiveEngine(archives);
    let first = true;
    const s = await withArchive(
      archives,
      {
        // The first listing stops after its first row until the test lets it go on.
        'list-messages': async (req, ctx) => {
          if (first) {
            first = false;
            const rows = archives[PATH].messages[req.FolderName];
            ctx.emit(messageLine(rows[0]));
            await ctx.gate();
            for (const m of rows.slice(1)) ctx.emit(messageLine(m));
            return { success: true, count: rows.length };
          }
          return base['list-messages'](req, ctx);
        },
      },
      { batching: 'max' },
    );
    await folder(s, 'Inbox').click();
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    for (const name of then) await folder(s, name).click();
    await s.double.flush();
    s.double.open();
    await s.double.settle();
    const wanted = archives[PATH].messages[want].map((m) => m.entry_id);
    await expect.poll(() => count(s)).toBe(`${wanted.length} Items`);
    expect(await rowIds(s.page)).toEqual(wanted);
    await s.page.waitForTimeout(100);
    expect(await rowIds(s.page)).toEqual(wanted);
    expect(await s.page.getByTestId('load-more').count()).toBe(0);
    await s.close();
  });
});

describe('records without an entry id', () => {
  test('each is a row of its own; a repeated entry id still is not', async () => {
    const rows = [
      { sender: 'A', subject: 'no id' },
      { entry_id: null, sender: 'B', subject: 'null id' },
      { entry_id: '', sender: 'C', subject: 'empty id' },
      { sender: 'D', subject: 'no id again' },
      { entry_id: 'x1', sender: 'E', subject: 'with id' },
      { entry_id: 'x1', sender: 'E', subject: 'with id' },
    ];
    const archives = demoArchive(PATH, { inbox: 1 });
    archives[PATH].messages.IN = rows;
    const s = await withArchive(archives);
    await folder(s, 'Inbox').click();
    await s.double.settle();
    await expect.poll(() => count(s)).toBe('5 Items');
    const subjects = await s.page
      .getByTestId('message-row')
      .locator('span.truncate:not(.font-semibold)')
      .allTextContents();
    expect(subjects).toEqual(['no id', 'null id', 'empty id', 'no id again', 'with id']);
    await s.close();
  });
});
