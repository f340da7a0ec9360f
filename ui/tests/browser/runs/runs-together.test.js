// The run dialogs beside each other and beside the page's other engine
// requests: a start that would pause the other dialog's run asks first, a
// dialog reads only the lines of its own request, a listing that a run's
// kill ends is asked again, and the quit confirmation pauses a live run.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { artifactFolder, startBrowser } from '../support/harness.js';
import { ARCHIVES, FOLDERS, chooseTarget, manualSignIn, openRunsPage } from '../support/runs-page.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const PST = '/mail/first.pst';
const PROFILES = [
  { name: 'default', path: '/home/tester/.thunderbird/abc.default' },
  { name: 'work', path: '/home/tester/.thunderbird/def.work' },
];

async function page(options = {}) {
  const h = await openRunsPage(browser, options);
  await h.set({ selectedPstPath: PST, isCorrupt: false, pstFolders: FOLDERS, allPstFiles: ARCHIVES.slice(0, 1) });
  return h;
}

const show = (h, which) => h.set({ exportOpen: which === 'export', migrationOpen: which === 'migration' });
const status = (h) => h.testId('run-status').textContent();
const buttons = (h, which) => h.testId(`${which}-buttons`).locator('button').allTextContents();

// Each dialog's way to its first run: the dialog shown, and its run started.
const START = {
  export: async (h) => {
    await show(h, 'export');
    await expect.poll(() => h.testId('export-destination').inputValue()).not.toBe('');
    await h.button('Start Export').click();
  },
  migration: async (h, { signIn = true } = {}) => {
    await show(h, 'migration');
    if (signIn) {
      await chooseTarget(h, 'Gmail');
      await manualSignIn(h, { email: 'me@gmail.example', password: 'pw-together' });
    }
    await h.button('Start Migration').click();
  },
};
const COMMAND = { export: 'export-pst', migration: 'export-gmail' };
const PAUSED = { export: 'Paused. Click Resume to continue.', migration: 'Migration Paused.' };

// Runs that stream a line naming themselves, then wait for the test.
const namedRuns = () => ({
  'export-pst': async (r, ctx) => (ctx.emit('export working'), await ctx.gate(), { success: true }),
  'export-gmail': async (r, ctx) => (ctx.emit('migration working'), await ctx.gate(), { success: true }),
});

describe('one live run at a time', () => {
  // [the dialog whose run goes on, the dialog started beside it]
  const PAIRS = [
    ['migration', 'export'],
    ['export', 'migration'],
  ];
  for (const [first, second] of PAIRS) {
    test(`starting the ${second} while the ${first} runs asks first, then pauses the ${first}`, async () => {
      const h = await page({ engine: namedRuns() });
      await START[first](h);
      await expect.poll(() => status(h)).toBe(`${first} working`);
      await START[second](h);
      const conflict = h.testId('run-conflict');
      await expect.poll(() => conflict.count()).toBe(1);
      expect(await conflict.textContent()).toContain(`The ${first} is still running.`);
      expect(h.double.requestsOf(COMMAND[second])).toEqual([]);
      const killsBefore = h.double.kills;

      // Cancel changes nothing: no kill, the other run goes on.
      await h.button('Cancel').click();
      expect(await conflict.count()).toBe(0);
      expect(h.double.kills).toBe(killsBefore);
      await h.button(second === 'export' ? 'Start Export' : 'Start Migration').click();
      const label = `Pause ${first === 'export' ? 'Export' : 'Migration'} and Start`;
      await h.button(label).click();

      await h.requests(COMMAND[second]);
      await expect.poll(() => status(h)).toBe(`${second} working`);
      expect(await buttons(h, second)).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
      // The first run is paused as its own Pause leaves it, resumable.
      await show(h, first);
      await expect.poll(() => status(h)).toBe(PAUSED[first]);
      expect(await buttons(h, first)).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);
      await h.close();
    });
  }
});

describe('pause and stop end only their own run', () => {
  test("a paused run is no conflict: the other dialog's run starts at once, and the paused run's Stop leaves it running", async () => {
    const h = await page({ engine: namedRuns() });
    await START.migration(h);
    await expect.poll(() => status(h)).toBe('migration working');
    await h.button('Pause').click();
    await expect.poll(() => status(h)).toBe('Migration Paused.');
    await START.export(h);
    await h.requests('export-pst');
    expect(await h.testId('run-conflict').count()).toBe(0);
    await expect.poll(() => status(h)).toBe('export working');
    const killsBefore = h.double.kills;
    await show(h, 'migration');
    await h.button('Stop').click();
    await expect.poll(() => buttons(h, 'migration')).toEqual(['Save Log', 'Close', 'Start Migration']);
    await h.double.flush();
    expect(h.double.kills).toBe(killsBefore);
    await show(h, 'export');
    expect(await status(h)).toBe('export working');
    expect(await buttons(h, 'export')).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
    await h.close();
  });

  test('Pause, Resume and Pause before the first kill is answered leave the engine idle and the export paused', async () => {
    const h = await page({ engine: namedRuns() });
    await START.export(h);
    await expect.poll(() => status(h)).toBe('export working');
    h.double.lateKills = true;
    await h.button('Pause').click();
    await h.button('Resume').click();
    await h.button('Pause').click();
    await expect.poll(() => buttons(h, 'export')).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);
    await h.double.releaseKills();
    await h.double.settle();
    // The resume made while the kill was under way never went out.
    expect(h.double.requestsOf('export-pst').length).toBe(1);
    await expect.poll(() => status(h)).toBe(PAUSED.export);
    expect(await buttons(h, 'export')).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);
    // And Resume later goes out once, to a fresh engine.
    await h.button('Resume').click();
    await h.requests('export-pst', 2);
    await expect.poll(() => status(h)).toBe('export working');
    expect(h.double.requestsOf('export-pst')[1].Query).toContain('"incrementalBackup":true');
    await h.close();
  });
});

describe('a start that waits for a folder', () => {
  // [dialog, its start button, what the dialog says it needs]
  const CASES = [
    ['export', 'Start Export', 'Select a folder of the archive to export first.'],
    ['migration', 'Start Migration', 'Select a folder of the archive to migrate first.'],
  ];
  for (const [which, label, hint] of CASES) {
    test(`the ${which} dialog says what its disabled start needs`, async () => {
      const h = await openRunsPage(browser, { engine: namedRuns() });
      await h.set({ allPstFiles: ARCHIVES.slice(0, 1) });
      await show(h, which);
      if (which === 'migration') {
        await chooseTarget(h, 'Gmail');
        await manualSignIn(h, { email: 'me@gmail.example', password: 'pw-hint' });
      }
      expect(await h.button(label).isDisabled()).toBe(true);
      await expect.poll(() => h.testId('start-hint').textContent()).toBe(hint);
      await h.set({ selectedPstPath: PST, isCorrupt: false, pstFolders: FOLDERS });
      await expect.poll(() => h.button(label).isDisabled()).toBe(false);
      expect(await h.testId('start-hint').count()).toBe(0);
      await h.close();
    });
  }
});

describe('a date filter ticked without both dates', () => {
  // An empty date field may be drawn with today's date: a start takes both.
  const CASES = [
    { name: 'no dates', from: '', to: '', notice: 'Enter the From and To dates, or untick Filter by Date Range.' },
    { name: 'From only', from: '2026-12-01', to: '', notice: 'Enter the To date, or untick Filter by Date Range.' },
    { name: 'To only', from: '', to: '2019-01-01', notice: 'Enter the From date, or untick Filter by Date Range.' },
  ];
  for (const which of ['export', 'migration']) {
    for (const c of CASES) {
      test(`${which}, ${c.name}: refused with a reason, and nothing goes to the engine`, async () => {
        const h = await page({ engine: namedRuns() });
        if (which === 'export') {
          await show(h, 'export');
          await expect.poll(() => h.testId('export-destination').inputValue()).not.toBe('');
        } else {
          await show(h, 'migration');
          await chooseTarget(h, 'Gmail');
          await manualSignIn(h, { email: 'me@gmail.example', password: 'pw-dates' });
        }
        await h.testId(`${which}-date-range`).click();
        if (c.from) await h.testId(`${which}-from`).fill(c.from);
        if (c.to) await h.testId(`${which}-to`).fill(c.to);
        await h.button(which === 'export' ? 'Start Export' : 'Start Migration').click();
        await expect.poll(() => h.testId('run-notice').textContent()).toBe(c.notice);
        if (which === 'export' && c.name === 'no dates') {
          await h.page.screenshot({ path: join(artifactFolder(), 'browser-date-filter-without-dates.png') });
        }
        await h.double.flush();
        expect(h.double.requestsOf(COMMAND[which])).toEqual([]);
        // With both dates, the request carries the two.
        await h.testId(`${which}-from`).fill('2020-01-31');
        await h.testId(`${which}-to`).fill('2020-02-29');
        await h.button(which === 'export' ? 'Start Export' : 'Start Migration').click();
        const [req] = await h.requests(COMMAND[which]);
        const q = JSON.parse(req.Query);
        expect([q.startDate, q.endDate]).toEqual(['2020-01-31', '2020-02-29']);
        await h.close();
      });
    }
  }
});

describe('the lines of a request', () => {
  // Everything the engine does until the test waits comes in one batch: the
  // listing's last line, its reply and the export's first line together.
  test('a run reads none of the lines of a listing ahead of it, and all of its own', async () => {
    const h = await page({
      batching: 'max',
      engine: {
        'list-thunderbird-profiles': async (r, ctx) => {
          await ctx.gate();
          ctx.emit('Reading profiles.ini');
          return { profiles: PROFILES };
        },
        'export-pst': async (r, ctx) => (ctx.emit('Starting pst export'), await ctx.gate(), { success: true }),
      },
    });
    await show(h, 'migration');
    await chooseTarget(h, 'Thunderbird');
    await h.requests('list-thunderbird-profiles');
    await START.export(h);
    await h.requests('export-pst');
    h.double.open();
    await h.double.flush();
    await expect.poll(() => status(h)).toBe('Starting pst export');
    h.double.command('dialog|save', () => '/home/tester/log.txt');
    await h.button('Save Log').click();
    await expect.poll(() => h.double.callsOf('fs|write_text_file').length).toBe(1);
    expect(h.double.callsOf('fs|write_text_file')[0].contents).toBe('Starting pst export');
    await h.close();
  });
});

describe('a listing ended by a kill', () => {
  for (const end of ['Pause', 'Stop']) {
    test(`the Thunderbird profiles waiting behind an export ended by ${end} are asked again`, async () => {
      const h = await page({
        engine: {
          'export-pst': async (r, ctx) => (ctx.emit('export working'), await ctx.gate(), { success: true }),
          'list-thunderbird-profiles': () => ({ profiles: PROFILES }),
        },
      });
      await START.export(h);
      await expect.poll(() => status(h)).toBe('export working');
      await show(h, 'migration');
      await chooseTarget(h, 'Thunderbird');
      await h.requests('list-thunderbird-profiles');
      await expect
        .poll(() => h.testId('profiles-loading').textContent())
        .toBe(
          'Waiting for the export: the engine does one job at a time and lists the Thunderbird profiles once the export ends or is paused.',
        );
      await show(h, 'export');
      await h.button(end).click();
      await h.requests('list-thunderbird-profiles', 2);
      await show(h, 'migration');
      await expect.poll(() => h.testId('thunderbird-profile').inputValue()).toBe(PROFILES[0].path);
      expect(await h.testId('no-profiles').count()).toBe(0);
      await h.close();
    });
  }
});

describe('quitting', () => {
  // [what goes on, the text of the confirmation, whether Quit kills the engine first]
  const CASES = [
    ['nothing', 'Quitting closes Quillmere. The loaded archives and the current selection are not kept.', false],
    [
      'an export',
      'The export is still running. Quitting pauses it as Pause does; starting it again later resumes where it stopped.',
      true,
    ],
    [
      'a migration',
      'The migration is still running. Quitting pauses it as Pause does; starting it again later resumes where it stopped.',
      true,
    ],
    [
      'a paused export',
      'Quitting closes Quillmere. The loaded archives and the current selection are not kept.',
      false,
    ],
  ];
  for (const [what, text, kills] of CASES) {
    test(`Quit with ${what} going on`, async () => {
      const h = await page({ engine: namedRuns() });
      if (what !== 'nothing') {
        const which = what.includes('export') ? 'export' : 'migration';
        await START[which](h);
        await expect.poll(() => status(h)).toBe(`${which} working`);
        if (what.includes('paused')) {
          await h.button('Pause').click();
          await expect.poll(() => status(h)).toBe(PAUSED[which]);
        }
        await show(h, null);
      }
      const killsBefore = h.double.kills;
      await h.set({ quitOpen: true });
      expect(await h.testId('quit-text').textContent()).toBe(text);
      await h.button('Quit').click();
      await expect.poll(() => h.double.callsOf('window|close').length).toBe(1);
      expect(h.double.kills - killsBefore).toBe(kills ? 1 : 0);
      if (kills) {
        // The kill came first, and the run stands paused.
        const order = h.double.calls.map((c) => c.command).filter((c) => c === 'kill_sidecar' || c === 'window|close');
        expect(order.slice(-2)).toEqual(['kill_sidecar', 'window|close']);
        await h.set({ quitOpen: false });
        await show(h, what.includes('export') ? 'export' : 'migration');
        await expect.poll(() => status(h)).toBe(PAUSED[what.includes('export') ? 'export' : 'migration']);
      }
      await h.close();
    });
  }
});
