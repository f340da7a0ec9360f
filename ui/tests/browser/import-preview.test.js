// Import by dialog, folder search and drop, with the toasts; attachment
// preview and save, end to end against the bridge double.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { artifactFolder, importByDialog, openPage, startBrowser } from './support/harness.js';
import { archiveEngine, demoArchive, PDF_MIN, PNG_1PX } from './support/archive-engine.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const A = '/data/a.pst';
const B = '/data/b.ost';
const C = '/data/c.pst';
const archives = () => ({ ...demoArchive(A), ...demoArchive(B), ...demoArchive(C) });

describe('import dialog', () => {
  test('Add File: files in order, each with the health chosen, which survives reopening', async () => {
    const s = await openPage(browser, { engine: archiveEngine(archives()) });
    s.double.command('dialog|open', () => [A, B, C]);
    await s.page.getByRole('button', { name: 'Import', exact: true }).click();
    await s.page.getByText('Corrupted File (PST / OST)').click();
    await s.page.getByRole('button', { name: 'Add File' }).click();
    // The files are imported one after the other: the engine can be idle
    // between two of them, so the wait is for the requests themselves.
    await expect
      .poll(() => s.double.requestsOf('list-folders-streaming'))
      .toEqual([A, B, C].map((p) => ({ Command: 'list-folders-streaming', PstPath: p, IsCorrupt: true })));
    await s.double.settle();
    expect(s.double.callsOf('dialog|open')[0]).toEqual({
      multiple: true,
      filters: [{ name: 'Outlook Data Files (*.pst, *.ost)', extensions: ['pst', 'ost'] }],
    });
    const table = s.page.getByTestId('import-table');
    await expect.poll(() => table.locator('tbody tr').count()).toBe(3);
    await s.page.getByRole('button', { name: 'Done' }).click();
    await s.page.getByRole('button', { name: 'Import', exact: true }).click();
    expect(await s.page.locator('input[value=corrupted]').isChecked()).toBe(true);
    // Removing one.
    await table.locator('tbody tr').nth(1).getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => table.locator('tbody tr').count()).toBe(2);
    await s.close();
  });

  test('Add Folder searches the folder; cancelling either dialog imports nothing', async () => {
    const s = await openPage(browser, { engine: archiveEngine(archives()) });
    s.double.command('scan_for_pst_files', ({ folderPath }) => (folderPath === '/data' ? [A, C] : []));
    await s.page.getByRole('button', { name: 'Import', exact: true }).click();
    await s.page.getByRole('button', { name: 'Add File' }).click();
    await s.page.getByRole('button', { name: 'Add Folder' }).click();
    await s.double.settle();
    expect(s.double.requestsOf('list-folders-streaming')).toHaveLength(0);
    s.double.command('dialog|open', (args) => (args.directory ? '/data' : null));
    await s.page.getByRole('button', { name: 'Add Folder' }).click();
    // The archives found are imported one after the other.
    await expect
      .poll(() => s.double.requestsOf('list-folders-streaming').map((r) => [r.PstPath, r.IsCorrupt]))
      .toEqual([
        [A, false],
        [C, false],
      ]);
    await s.double.settle();
    expect(s.double.requestsOf('list-folders-streaming')).toHaveLength(2);
    await s.close();
  });
});

// A drag enters the window once the page hears drags (the overlay shows).
async function enterDrag(s) {
  await expect
    .poll(async () => {
      await s.double.emitEvent('drag-enter', {});
      return s.page.getByTestId('drop-overlay').count();
    })
    .toBe(1);
}

describe('drop import', () => {
  test.each([
    ['one file', [A], [A], ['Importing (1/1): a.pst...'], 'Successfully imported 1 file!', 'success'],
    [
      'a folder with two',
      ['/data'],
      [A, B],
      ['Importing (1/2): a.pst...', 'Importing (2/2): b.ost...'],
      'Successfully imported 2 files!',
      'success',
    ],
    ['nothing found', ['/data/x.txt'], [], [], 'No .pst or .ost files were found in the dropped item(s).', 'warning'],
    [
      'one of two fails',
      ['/data'],
      [A, '/data/broken.pst'],
      [],
      'Imported 1 of 2 files; 1 could not be imported.',
      'warning',
    ],
    ['the scan fails', ['/data'], 'reject', [], 'Error scanning or importing dropped files.', 'warning'],
  ])('%s', async (_n, dropped, found, progress, final, icon) => {
    const s = await openPage(browser, { engine: archiveEngine(archives()), clock: false });
    const toasts = [];
    await s.page.exposeFunction('__toast', (t) => toasts.push(t));
    await s.page.evaluate(() => {
      new MutationObserver(() => {
        const t = document.querySelector('[data-testid=toast] span');
        if (t && window.__lastToast !== t.textContent) {
          window.__lastToast = t.textContent;
          window.__toast(t.textContent);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    s.double.command('scan_paths_for_pst_files', () => (found === 'reject' ? Promise.reject('scan failed') : found));
    await enterDrag(s);
    await s.double.emitEvent('drag-drop', { paths: dropped });
    await expect.poll(() => s.page.getByTestId('drop-overlay').count()).toBe(0);
    await s.double.settle();
    await expect.poll(() => toasts[toasts.length - 1]).toBe(final);
    expect(toasts[0]).toBe('Scanning files and folders for PST / OST archives...');
    for (const p of progress) expect(toasts).toContain(p);
    expect(await s.page.locator(`[data-testid=toast] [data-icon=${icon}]`).count()).toBe(1);
    if (Array.isArray(found)) {
      expect(s.double.requestsOf('list-folders-streaming').map((r) => [r.PstPath, r.IsCorrupt])).toEqual(
        found.map((p) => [p, false]),
      );
    }
    if (_n === 'one file') {
      // The toast goes 4000 ms after the final text.
      await expect.poll(() => s.page.getByTestId('toast').count()).toBe(0);
    }
    await s.close();
  });

  test('a drop right after the drag entered is heard while the page is still attaching its listeners', async () => {
    const s = await openPage(browser, { engine: archiveEngine(archives()), listenDelay: 300 });
    s.double.command('scan_paths_for_pst_files', () => [A]);
    // The drop follows at once.
    await enterDrag(s);
    await s.double.emitEvent('drag-drop', { paths: [A] });
    await expect.poll(() => s.page.getByTestId('drop-overlay').count()).toBe(0);
    await expect.poll(() => s.double.requestsOf('list-folders-streaming').map((r) => r.PstPath)).toEqual([A]);
    await s.close();
  });
});

describe('attachment preview and save', () => {
  const text = 'Grüße aus Köln — 東京\n';
  const utf8 = Buffer.from(text, 'utf8').toString('base64');
  const latin1 = Buffer.from('Caf\xe9', 'latin1').toString('base64');
  const big = Buffer.alloc(3 * 1024 * 1024, 7).toString('base64');

  async function openMail(attachments, files) {
    const arch = demoArchive(A, { inbox: 2 });
    arch[A].items.in0 = { subject: 'With files', from: 'Ann', body: 'see', message_class: 'IPM.Note', attachments };
    arch[A].items.in1 = {
      subject: 'Other',
      from: 'Bob',
      body: 'x',
      message_class: 'IPM.Note',
      attachments: [{ index: 0, name: 'other.bin' }],
    };
    arch[A].attachments.in0 = files;
    arch[A].attachments.in1 = { 0: { base64: 'AAAA', mimeType: 'application/octet-stream' } };
    const engine = archiveEngine(arch);
    const s = await openPage(browser, { engine });
    s.saved = engine.saved;
    await importByDialog(s, [A]);
    await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
    await s.double.settle();
    await s.page.getByTestId('message-row').first().click();
    await s.double.settle();
    await s.page.getByTestId('attachments-toggle').click();
    return s;
  }

  const preview = (s, i) =>
    s.page.getByTestId('attachments-table').locator('tbody tr').nth(i).getByRole('button', { name: 'Preview' });

  test.each([
    ['picture', { index: 5, name: 'chart.png' }, { base64: PNG_1PX, mimeType: 'image/png' }, 'preview-image'],
    ['PDF', { index: 6, name: 'report.pdf' }, { base64: PDF_MIN, mimeType: 'application/pdf' }, 'preview-pdf'],
    ['UTF-8 text', { index: 7, name: 'notes.txt' }, { base64: utf8, mimeType: 'text/plain' }, 'preview-text'],
    ['ISO 8859-1 text', { index: 8, name: 'latin.txt' }, { base64: latin1, mimeType: 'text/plain' }, 'preview-text'],
    [
      'other type',
      { index: 9, name: 'a.bin' },
      { base64: 'AAAA', mimeType: 'text/plain; charset=utf-8' },
      'preview-unavailable',
    ],
    ['engine error', { index: 10, name: 'gone.doc' }, { error: 'cannot read attachment 10' }, 'preview-error'],
  ])('%s', async (name, entry, file, view) => {
    const s = await openMail([entry], { [entry.index]: file });
    await preview(s, 0).click();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId(view).count()).toBe(1);
    expect(s.double.requestsOf('preview-attachment')).toEqual([
      { Command: 'preview-attachment', PstPath: A, EntryId: 'in0', AttachmentIndex: entry.index, IsCorrupt: false },
    ]);
    const area = await s.page.getByTestId('preview-dialog').innerText();
    if (name === 'UTF-8 text') expect(await s.page.getByTestId('preview-text').textContent()).toBe(text);
    if (name === 'ISO 8859-1 text') expect(await s.page.getByTestId('preview-text').textContent()).toBe('Café');
    if (name === 'other type')
      expect(area).toContain('This file type (plain; charset=utf-8) cannot be previewed in this app.');
    if (name === 'engine error') expect(area).toContain('cannot read attachment 10');
    if (name === 'picture') {
      expect(await s.page.getByTestId('preview-image').getAttribute('src')).toBe(`data:image/png;base64,${PNG_1PX}`);
      await s.page.screenshot({ path: join(artifactFolder(), 'browser-preview-image.png') });
    }
    if (name === 'PDF')
      expect(await s.page.getByTestId('preview-pdf').getAttribute('src')).toBe(
        `data:application/pdf;base64,${PDF_MIN}`,
      );
    await s.close();
  });

  test('save: the attachment own name offered, bytes written, failure shown, cancel sends nothing', async () => {
    const s = await openMail(
      [
        { index: 2, name: 'big file.bin' },
        { index: 3, name: 'broken.bin' },
      ],
      { 2: { base64: big, mimeType: 'application/octet-stream' }, 3: { error: 'unreadable' } },
    );
    await preview(s, 0).click();
    await s.double.settle();
    s.double.command('dialog|save', () => null);
    await s.page.getByTestId('download').click();
    await s.double.settle();
    expect(s.double.callsOf('dialog|save')).toEqual([{ defaultPath: 'big file.bin' }]);
    expect(s.double.requestsOf('save-attachment')).toHaveLength(0);
    s.double.command('dialog|save', () => '/out/big file.bin');
    await s.page.getByTestId('download').click();
    await s.double.settle();
    expect(s.double.requestsOf('save-attachment')).toEqual([
      {
        Command: 'save-attachment',
        PstPath: A,
        EntryId: 'in0',
        AttachmentIndex: 2,
        SavePath: '/out/big file.bin',
        IsCorrupt: false,
      },
    ]);
    expect(s.saved.get('/out/big file.bin')).toBe(big);
    expect(s.double.callsOf('dialog|message')).toEqual([]);
    await expect.poll(() => s.page.getByTestId('saved-notice').textContent()).toBe('Saved to /out/big file.bin');
    await s.page.getByRole('button', { name: 'Close' }).last().click();
    await preview(s, 1).click();
    await s.double.settle();
    s.double.command('dialog|save', () => '/out/broken.bin');
    await s.page.getByTestId('download').click();
    await s.double.settle();
    expect(s.double.callsOf('dialog|message').map((a) => a.message)).toEqual([
      'Download failed: cannot read the attachment',
    ]);
    expect(await s.page.getByTestId('saved-notice').count()).toBe(0);
    await s.close();
  });

  test.each([
    ['/home/u/.config/autostart/evil.desktop', 'evil.desktop'],
    ['C:\\Users\\u\\Desktop\\report.pdf', 'report.pdf'],
    ['../../.bashrc', '.bashrc'],
    ['folder/', 'attachment'],
    ['..', 'attachment'],
  ])('save of an attachment named %s suggests the file name %s only', async (name, suggested) => {
    const s = await openMail([{ index: 4, name }], { 4: { base64: 'AAAA', mimeType: 'application/octet-stream' } });
    await preview(s, 0).click();
    await s.double.settle();
    await s.page.getByTestId('download').click();
    await s.double.settle();
    expect(s.double.callsOf('dialog|save')).toEqual([{ defaultPath: suggested }]);
    await s.close();
  });

  test('names with bidirectional controls, invisible characters or runs of blanks read as what they hold, shown and saved', async () => {
    const names = [
      ['invoice\u202Efdp.exe', 'invoicefdp.exe'],
      ['\u202Dx\u202C\u2066y\u2069\u2067z\u2068\u200E.\u200F\u061Cjs\u202A\u202B', 'xyz.js'],
      [`scan\u200B\u200D.pdf${'\u3000'.repeat(40)}.exe`, 'scan.pdf .exe'],
      [`photo${'\u2800'.repeat(60)}.jpg.exe`, 'photo .jpg.exe'],
      ['\uFEFFa\u2060b\u3164\u3164 \u115F.t\u2061xt', 'ab .txt'],
    ];
    const s = await openMail(
      names.map(([name], i) => ({ index: i, name })),
      Object.fromEntries(names.map((_, i) => [i, { base64: 'AAAA', mimeType: 'application/octet-stream' }])),
    );
    const rows = s.page.getByTestId('attachments-table').locator('tbody tr');
    for (const [i, [, shown]] of names.entries()) {
      expect(await rows.nth(i).innerText()).toContain(shown);
      await preview(s, i).click();
      await s.double.settle();
      expect(await s.page.getByTestId('preview-name').textContent()).toBe(shown);
      expect(await s.page.getByTestId('preview-name').getAttribute('title')).toBe(shown);
      s.double.command('dialog|save', () => null);
      await s.page.getByTestId('download').click();
      await s.double.settle();
      expect(s.double.callsOf('dialog|save').at(-1)).toEqual({ defaultPath: shown });
      await s.page.getByRole('button', { name: 'Close' }).last().click();
    }
    await s.close();
  });

  test('a preview reply for an attachment no longer shown is left out', async () => {
    const s = await openMail(
      [
        { index: 0, name: 'slow.png' },
        { index: 1, name: 'fast.txt' },
      ],
      { 0: { base64: PNG_1PX, mimeType: 'image/png' }, 1: { base64: utf8, mimeType: 'text/plain' } },
    );
    const base = s.double.engine['preview-attachment'];
    s.double.on('preview-attachment', async (req, ctx) => {
      if (req.AttachmentIndex === 0) await ctx.gate();
      return base(req, ctx);
    });
    await preview(s, 0).click();
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    await s.page.getByRole('button', { name: 'Close' }).last().click();
    await preview(s, 1).click();
    s.double.open();
    await s.double.settle();
    await expect.poll(() => s.page.getByTestId('preview-text').count()).toBe(1);
    await s.page.waitForTimeout(50);
    expect(await s.page.getByTestId('preview-image').count()).toBe(0);
    expect(await s.page.getByTestId('preview-name').textContent()).toBe('fast.txt');
    await s.close();
  });

  test('a text attachment of 4 MB: decoded once, shown in bounded blocks, every character reachable', async () => {
    const lines = Array.from({ length: 60000 }, (_, i) => `line ${i} Grüße aus Köln — 東京 ${'x'.repeat(i % 50)}`);
    const textOf = lines.join('\n');
    const base64 = Buffer.from(textOf, 'utf8').toString('base64');
    const s = await openMail([{ index: 3, name: 'big.txt' }], { 3: { base64, mimeType: 'text/plain' } });
    await preview(s, 0).click();
    await s.double.settle();
    const view = s.page.getByTestId('preview-text');
    await expect.poll(() => view.getAttribute('data-blocks')).not.toBeNull();
    const inPage = () =>
      view.evaluate((el) =>
        [...el.querySelectorAll('[data-index]')].map((b) => ({ i: +b.dataset.index, t: b.textContent })),
      );
    const first = await inPage();
    expect(first.length).toBeLessThan(40);
    expect(textOf.startsWith(first.find((b) => b.i === 0).t)).toBe(true);
    // End, as the user presses it, reaches the last line.
    await view.click();
    await s.page.keyboard.press('End');
    await expect.poll(async () => (await inPage()).some((b) => b.t.endsWith(lines.at(-1)))).toBe(true);
    expect(await view.evaluate((el) => getComputedStyle(el.querySelector('[data-index]')).fontFamily)).toMatch(/mono/);
    expect(s.errors).toEqual([]);
    await s.close();
  }, 120000);
});
