// The export dialog's requests: the exact "export-pst" request and its Query
// text for each format and option set, and the checks before a start.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startBrowser } from '../support/harness.js';
import { ARCHIVES, FOLDERS, openRunsPage } from '../support/runs-page.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const DEST = '/home/tester/Desktop/QM-export';

const query = (over = {}) =>
  JSON.stringify({
    pstPaths: ['/mail/first.pst'],
    excludeDuplicates: false,
    emptyFolders: false,
    preserveFolderStructure: true,
    specificFolders: [],
    excludeAttachments: false,
    exportOnlyAttachments: false,
    splitPstMbox: false,
    splitSize: null,
    splitUnit: null,
    singlePdf: false,
    startDate: null,
    endDate: null,
    incrementalBackup: true,
    ...over,
  });

async function chooseFormat(h, label) {
  await h.testId('export-format').click();
  await h.page.getByRole('option', { name: label }).click();
}

async function check(h, label) {
  await h.page.getByLabel(label, { exact: true }).check();
}

// Each row: what the user does, then the request expected.
const CASES = [
  ...[
    ['pst', 'PST (Outlook Data File)'],
    ['mbox', 'MBOX (Mailbox Format)'],
    ['eml', 'EML (Standard Email)'],
    ['msg', 'MSG (Outlook Message)'],
    ['ics', 'ICS (Calendar)'],
    ['pdf', 'PDF (Document)'],
    ['csv', 'CSV (Comma Separated)'],
    ['vcf', 'VCF (Contacts)'],
  ].map(([id, label]) => ({
    name: `format ${id} with the defaults`,
    act: async (h) => {
      if (id !== 'pst') await chooseFormat(h, label);
    },
    folderName: id,
    query: query(),
  })),
  {
    name: 'every box ticked, folders in the order ticked, attachments only',
    act: async (h) => {
      await check(h, 'Remove duplicates');
      await check(h, 'Remove empty folders');
      await h.page.getByLabel('Maintain folder hierarchy').uncheck();
      await check(h, 'Export specific folders');
      await h.testId('export-folders').click();
      await h.testId('export-folders-list').getByLabel('Sent Items').check();
      await h.testId('export-folders-list').getByLabel('Inbox').first().check();
      await h.page.mouse.click(5, 5);
      await h.testId('export-attachments').click();
      await h.page.getByRole('option', { name: 'Export ONLY attachments' }).click();
    },
    folderName: 'pst',
    query: query({
      excludeDuplicates: true,
      emptyFolders: true,
      preserveFolderStructure: false,
      specificFolders: ['Sent Items', 'Inbox'],
      exportOnlyAttachments: true,
    }),
  },
  {
    name: 'without attachments, date range',
    act: async (h) => {
      await h.testId('export-attachments').click();
      await h.page.getByRole('option', { name: 'Export without attachments' }).click();
      await h.testId('export-date-range').check();
      await h.testId('export-from').fill('2020-01-01');
      await h.testId('export-to').fill('2021-06-30');
    },
    folderName: 'pst',
    query: query({ excludeAttachments: true, startDate: '2020-01-01', endDate: '2021-06-30' }),
  },
  {
    name: 'mbox split into 250 MB',
    act: async (h) => {
      await chooseFormat(h, 'MBOX (Mailbox Format)');
      await h.testId('export-split').check();
      await h.testId('export-split-size').fill('250');
      await h.testId('export-split-unit').click();
      await h.page.getByRole('option', { name: 'MB' }).click();
    },
    folderName: 'mbox',
    query: query({ splitPstMbox: true, splitSize: '250', splitUnit: 'MB' }),
  },
  {
    name: 'split ticked, then pdf: split unticked, single PDF',
    act: async (h) => {
      await h.testId('export-split').check();
      await chooseFormat(h, 'PDF (Document)');
      await h.testId('export-single-pdf').check();
    },
    folderName: 'pdf',
    query: query({ singlePdf: true }),
  },
  {
    name: 'all loaded archives, the first one with its health',
    act: async (h) => {
      await h.set({ selectedPstPath: '/mail/second.pst', isCorrupt: true });
      await h.testId('export-all').check();
    },
    pstPath: '/mail/first.pst',
    isCorrupt: false,
    folderName: 'pst',
    query: query({ pstPaths: ['/mail/first.pst', '/mail/second.pst', '/mail/third.ost'] }),
  },
  {
    // As the main window lists them: an archive whose import failed, and
    // one still loading, have nothing to export.
    name: 'all loaded archives, without one whose import failed or one still loading',
    act: async (h) => {
      await h.set({
        allPstFiles: [
          { id: '/mail/unreadable-box.pst', status: 'failed', failure: 'Not an Outlook data file' },
          { id: '/mail/first.pst', isCorrupt: false, status: 'ready' },
          { id: '/mail/still-loading.pst', status: 'loading' },
          { id: '/mail/second.pst', isCorrupt: true, status: 'ready' },
        ],
      });
      await h.testId('export-all').check();
    },
    folderName: 'pst',
    query: query({ pstPaths: ['/mail/first.pst', '/mail/second.pst'] }),
  },
];

describe('export request', () => {
  for (const c of CASES) {
    test(c.name, async () => {
      const h = await openRunsPage(browser);
      await h.set({
        exportOpen: true,
        selectedPstPath: '/mail/first.pst',
        isCorrupt: false,
        pstFolders: FOLDERS,
        allPstFiles: ARCHIVES,
      });
      await expect.poll(() => h.testId('export-destination').inputValue()).toBe(DEST);
      await c.act(h);
      await h.button('Start Export').click();
      const [req] = await h.requests('export-pst');
      expect(req).toEqual({
        Command: 'export-pst',
        PstPath: c.pstPath ?? '/mail/first.pst',
        IsCorrupt: c.isCorrupt ?? false,
        SavePath: DEST,
        FolderName: c.folderName,
        Query: c.query,
      });
      // Before it, the history test in the destination.
      expect(h.double.callsOf('check_file_exists')).toEqual([{ path: DEST + '/.incremental_export_history.log' }]);
      expect(h.errors).toEqual([]);
      await h.close();
    });
  }
});

describe('export input checks', () => {
  const CHECKS = [
    {
      name: 'split size 0',
      act: async (h) => {
        await h.testId('export-split').check();
        await h.testId('export-split-size').fill('0');
      },
      notice: 'The split size must be a number above 0.',
    },
    {
      name: 'split size empty',
      act: async (h) => {
        await h.testId('export-split').check();
        await h.testId('export-split-size').fill('');
      },
      notice: 'The split size must be a number above 0.',
    },
    {
      name: 'From after To',
      act: async (h) => {
        await h.testId('export-date-range').check();
        await h.testId('export-from').fill('2022-02-02');
        await h.testId('export-to').fill('2022-02-01');
      },
      notice: 'The From date must not be after the To date.',
    },
    {
      name: 'no destination',
      act: async (h) => h.testId('export-destination').fill('  '),
      notice: 'Choose a destination folder.',
    },
    {
      name: 'a relative destination',
      act: async (h) => h.testId('export-destination').fill('Desktop\\QM-export'),
      notice: 'Enter the destination folder as a full path.',
    },
    {
      name: 'a destination below the working folder',
      act: async (h) => h.testId('export-destination').fill('exports/QM-export'),
      notice: 'Enter the destination folder as a full path.',
    },
  ];
  for (const c of CHECKS) {
    test(c.name, async () => {
      const h = await openRunsPage(browser);
      await h.set({ exportOpen: true, selectedPstPath: '/mail/first.pst', allPstFiles: ARCHIVES.slice(0, 1) });
      await c.act(h);
      await h.button('Start Export').click();
      await expect.poll(() => h.testId('run-notice').textContent()).toBe(c.notice);
      expect(h.double.requestsOf('export-pst')).toEqual([]);
      expect(await h.button('Start Export').isVisible()).toBe(true);
      await h.close();
    });
  }

  test('"Export all loaded PST files" is offered only while more than one archive loaded', async () => {
    const h = await openRunsPage(browser);
    const failed = { id: '/mail/unreadable-box.pst', status: 'failed', failure: 'Not an Outlook data file' };
    await h.set({ exportOpen: true, selectedPstPath: '/mail/first.pst', allPstFiles: [ARCHIVES[0], failed] });
    await expect.poll(() => h.testId('export-destination').inputValue()).toBe(DEST);
    expect(await h.testId('export-all').count()).toBe(0);
    await h.set({ allPstFiles: [ARCHIVES[0], failed, ARCHIVES[1]] });
    await expect.poll(() => h.testId('export-all').count()).toBe(1);
    await h.close();
  });

  test('Start Export stays disabled with no folder selected, also with all archives ticked', async () => {
    const h = await openRunsPage(browser);
    await h.set({ exportOpen: true, selectedPstPath: null, allPstFiles: ARCHIVES });
    await h.testId('export-all').check();
    expect(await h.button('Start Export').isDisabled()).toBe(true);
    await h.close();
  });
});
