// The export dialog's run: states and buttons, pause, stop and resume with
// late answers, the history test, failed runs, progress lines and the log.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startBrowser } from '../support/harness.js';
import { ARCHIVES, openRunsPage } from '../support/runs-page.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const DEST = '/home/tester/Desktop/QM-export';

async function exportPage(options = {}) {
  const h = await openRunsPage(browser, options);
  await h.set({
    exportOpen: true,
    selectedPstPath: '/mail/first.pst',
    isCorrupt: false,
    allPstFiles: ARCHIVES.slice(0, 1),
  });
  await expect.poll(() => h.testId('export-destination').inputValue()).toBe(DEST);
  return h;
}

const buttons = (h) => h.testId('export-buttons').locator('button').allTextContents();
const status = (h) => h.testId('run-status').textContent();
const incremental = (req) => JSON.parse(req.Query).incrementalBackup;

describe('export run states', () => {
  test('a run: progress, status, success, destination opened, then idle', async () => {
    const h = await exportPage({
      engine: {
        'export-pst': async (req, ctx) => {
          ctx.emit('Starting pst export');
          ctx.emit('PROGRESS:40|12|30');
          await ctx.gate();
          ctx.emit('Export completed');
          return { success: true };
        },
      },
    });
    await h.button('Start Export').click();
    await expect.poll(() => status(h)).toBe('Starting pst export');
    await expect.poll(() => h.testId('run-counts').textContent()).toBe('12 / 30');
    expect(await h.testId('run-progress').getAttribute('data-percent')).toBe('40');
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
    expect(await h.button('Close').isDisabled()).toBe(true);
    h.double.open();
    await expect.poll(() => h.testId('run-outcome').textContent()).toBe('Export Completed Successfully');
    expect(h.double.callsOf('open_folder')).toEqual([{ path: DEST }]);
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Start Export']);

    // A start refused next shows its reason alone, not under the green line.
    await h.testId('export-destination').fill('');
    await h.button('Start Export').click();
    await expect.poll(() => h.testId('run-notice').textContent()).toBe('Choose a destination folder.');
    expect(await h.testId('run-outcome').count()).toBe(0);
    await h.close();
  });

  // [name, engine handler, the outcome shown, whether the run left a log]
  const FAILURES = [
    [
      'success false with an error',
      async () => ({ success: false, error: 'no source archive' }),
      'Export failed: no source archive',
      false,
    ],
    [
      'an error text after a status line',
      async (r, ctx) => (ctx.emit('Error: it broke'), { error: 'disk full' }),
      'Export failed: disk full',
      true,
    ],
    ['success false alone', async () => ({ success: false }), 'Export failed.', false],
    [
      'a rejection that is no kill',
      async () => {
        throw 'Failed to parse sidecar response';
      },
      'Export failed.',
      false,
    ],
  ];
  for (const [name, handler, shown, logged] of FAILURES) {
    test(`a run ended by ${name} is shown as failed with what is known and opens nothing`, async () => {
      const h = await exportPage({ engine: { 'export-pst': handler } });
      await h.button('Start Export').click();
      await expect.poll(() => h.testId('run-outcome').getAttribute('data-outcome')).toBe('failed');
      expect(await h.testId('run-outcome').textContent()).toBe(shown);
      expect(await buttons(h)).toEqual([...(logged ? ['Save Log'] : []), 'Close', 'Start Export']);
      expect(h.double.callsOf('open_folder')).toEqual([]);
      await h.close();
    });
  }

  test('Pause, a late reply, Resume with a fresh engine, then Stop', async () => {
    const h = await exportPage({
      engine: {
        'export-pst': async (r, ctx) => (ctx.emit('Exporting folder: Inbox'), await ctx.gate(), { success: true }),
      },
    });
    await h.button('Start Export').click();
    await expect.poll(() => status(h)).toBe('Exporting folder: Inbox');
    await h.button('Pause').click();
    await expect.poll(() => status(h)).toBe('Paused. Click Resume to continue.');
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);
    expect(h.double.kills).toBe(1);
    await h.double.settle();
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);
    expect(h.double.callsOf('open_folder')).toEqual([]);

    await h.button('Resume').click();
    const reqs = await h.requests('export-pst', 2);
    expect(reqs.map(incremental)).toEqual([true, true]);
    expect(h.double.engineStarts).toBe(2);
    await expect.poll(() => status(h)).toBe('Exporting folder: Inbox');
    await h.button('Stop').click();
    await expect.poll(() => buttons(h)).toEqual(['Save Log', 'Close', 'Start Export']);
    expect(await h.testId('run-progress').count()).toBe(0);
    expect(h.double.callsOf('open_folder')).toEqual([]);
    await h.close();
  });

  // A kill that fails leaves the old request running: its reply then comes
  // while the next run is under way.
  function failKills(h) {
    const call = h.double._call.bind(h.double);
    h.double._call = (id, command, args) => {
      if (command !== 'kill_sidecar') return call(id, command, args);
      h.double.calls.push({ command, args });
      h.double._answer(id, false, 'kill failed');
    };
  }

  for (const first of ['Pause', 'Stop']) {
    test(`a late reply of a run ended by ${first} does not end the run after it`, async () => {
      let n = 0;
      const h = await exportPage({
        engine: {
          'export-pst': async (req, ctx) => {
            n += 1;
            const mine = n;
            ctx.emit(`run ${mine} working`);
            await ctx.gate();
            return { success: true };
          },
        },
      });
      failKills(h);
      await h.button('Start Export').click();
      await expect.poll(() => status(h)).toBe('run 1 working');
      await h.button(first).click();
      if (first === 'Stop') {
        // The kill failed: the run goes on; stop once more, then start anew.
        await expect.poll(() => buttons(h)).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
        await h.button('Pause').click();
      }
      await h.button('Resume').click();
      await h.requests('export-pst', 2);
      h.double.open(); // the first run's reply
      await new Promise((r) => setTimeout(r, 100));
      await h.double.flush();
      await expect.poll(() => status(h)).toBe('run 2 working');
      expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
      expect(h.double.callsOf('open_folder')).toEqual([]);
      h.double.open();
      await expect.poll(() => h.testId('run-outcome').getAttribute('data-outcome')).toBe('success');
      expect(h.double.callsOf('open_folder')).toHaveLength(1);
      await h.close();
    });
  }

  test('the history file: notice, Resume Export keeps the log, Start Fresh clears it', async () => {
    let exists = true;
    const h = await exportPage({
      commands: { check_file_exists: () => exists },
      engine: {
        'export-pst': async (r, ctx) => (ctx.emit(`run ${JSON.parse(r.Query).incrementalBackup}`), { success: true }),
      },
    });
    await h.button('Start Export').click();
    await expect.poll(() => h.testId('incomplete-row').isVisible()).toBe(true);
    expect(await h.testId('incomplete-row').textContent()).toContain('Incomplete export detected!');
    expect(h.double.requestsOf('export-pst')).toEqual([]);

    await h.button('Resume Export').click();
    await expect.poll(() => h.testId('run-outcome').getAttribute('data-outcome')).toBe('success');
    await h.button('Start Export').click();
    await h.button('Start Fresh').click();
    const reqs = await h.requests('export-pst', 2);
    expect(reqs.map(incremental)).toEqual([true, false]);

    // The log: Start Fresh emptied it, so it holds the fresh run only.
    h.double.command('dialog|save', () => '/home/tester/log.txt');
    await expect.poll(() => h.testId('run-outcome').getAttribute('data-outcome')).toBe('success');
    await h.button('Save Log').click();
    await expect.poll(() => h.double.callsOf('fs|write_text_file').length).toBe(1);
    expect(h.double.callsOf('fs|write_text_file')[0]).toEqual({ path: '/home/tester/log.txt', contents: 'run false' });
    await expect.poll(() => h.testId('saved-notice').textContent()).toBe('Saved to /home/tester/log.txt');
    const save = h.double.callsOf('dialog|save')[0];
    expect(save.filters).toEqual([{ name: 'Text Document', extensions: ['txt'] }]);
    expect(save.defaultPath).toMatch(/^Export_Log_\d{13}\.txt$/);
    exists = false;
    await h.close();
  });

  test("Resume after the paused run's archive is gone sends nothing and says which archive to load again", async () => {
    const h = await exportPage({ engine: { 'export-pst': async (r, ctx) => (await ctx.gate(), {}) } });
    await h.button('Start Export').click();
    await h.requests('export-pst');
    await h.button('Pause').click();
    await h.set({ selectedPstPath: null, allPstFiles: [] });
    await h.button('Resume').click();
    await expect
      .poll(() => h.testId('run-notice').textContent())
      .toBe('The paused export reads first.pst, which is no longer loaded. Load it again to resume, or Stop it.');
    expect(h.double.requestsOf('export-pst')).toHaveLength(1);
    await h.close();
  });
});

describe('a paused run and its source', () => {
  // Each row: what the user changes while the run is paused. Resume sends
  // the paused run's own request all the same.
  const CHANGES = [
    {
      name: 'another archive selected',
      act: (h) => h.set({ selectedPstPath: '/mail/second.pst', isCorrupt: true, allPstFiles: ARCHIVES }),
      moved: true,
    },
    {
      name: 'format, options and destination changed',
      act: async (h) => {
        await h.testId('export-format').click();
        await h.page.getByRole('option', { name: 'MBOX (Mailbox Format)' }).click();
        await h.page.getByLabel('Remove duplicates', { exact: true }).check();
        await h.testId('export-destination').fill('/home/tester/elsewhere');
      },
      moved: false,
    },
  ];
  for (const c of CHANGES) {
    test(`${c.name}: Resume goes where the paused run went, and the paused line says so`, async () => {
      const h = await exportPage({
        engine: { 'export-pst': async (r, ctx) => (ctx.emit('Exporting folder: Inbox'), await ctx.gate(), {}) },
      });
      await h.button('Start Export').click();
      const [first] = await h.requests('export-pst');
      await h.button('Pause').click();
      const line = `Paused run: export of first.pst into ${DEST}`;
      await expect.poll(() => h.testId('run-account').textContent()).toBe(line);
      await c.act(h);
      await expect
        .poll(() => h.testId('run-account').textContent())
        .toBe(c.moved ? `${line}. Resume continues it from first.pst, not from the selection now.` : line);
      await h.button('Resume').click();
      const [, again] = await h.requests('export-pst', 2);
      expect(again).toEqual(first);
      expect(incremental(again)).toBe(true);
      await h.close();
    });
  }
});

describe('lines a run reads', () => {
  // Each row: the line, then the status, counts and percent after it and
  // whether the log took it.
  const LINES = [
    ['PROGRESS:40|12|30', 'first', '12 / 30', '40', false],
    ['PROGRESS:40|12', 'first', null, '', false],
    ['PROGRESS:1|2|3|4', 'first', null, '', false],
    ['PROGRESS:12.9|3|10', 'first', '3 / 10', '12', false],
    ['progress:40|12|30', 'progress:40|12|30', null, '', true],
    ['PROGRESS_JSON:{"type":"message","message":{"entry_id":"m1"}}', 'first', null, '', false],
    ['', 'Processing...', null, '', true],
  ];
  for (const [line, shown, counts, percent, logged] of LINES) {
    test(JSON.stringify(line), async () => {
      const h = await exportPage({
        engine: { 'export-pst': async (r, ctx) => (ctx.emit('first'), ctx.emit(line), await ctx.gate(), {}) },
      });
      h.double.command('dialog|save', () => '/tmp/l.txt');
      await h.button('Start Export').click();
      await h.requests('export-pst');
      await h.double.flush();
      await expect.poll(() => status(h)).toBe(shown);
      expect(await h.testId('run-counts').count()).toBe(counts ? 1 : 0);
      if (counts) expect(await h.testId('run-counts').textContent()).toBe(counts);
      expect(await h.testId('run-progress').getAttribute('data-percent')).toBe(percent);
      await h.button('Save Log').click();
      await expect.poll(() => h.double.callsOf('fs|write_text_file').length).toBe(1);
      expect(h.double.callsOf('fs|write_text_file')[0].contents).toBe(logged ? `first\n${line}` : 'first');
      await h.close();
    });
  }

  test('lines of no run of this dialog stay out of its status and log', async () => {
    const h = await exportPage();
    await h.double.emitEvent('sidecar-log', 'import status of the main window');
    await h.double.emitEvent('sidecar-log', 'PROGRESS_JSON:{"pstPath":"/a.pst","folder":{"entry_id":"f"}}');
    expect(await h.page.getByRole('button', { name: 'Save Log' }).count()).toBe(0);
    await h.close();
  });

  test('closing and reopening during a run shows the run going on', async () => {
    const h = await exportPage({
      engine: { 'export-pst': async (r, ctx) => (ctx.emit('PROGRESS:10|1|10'), await ctx.gate(), {}) },
    });
    await h.button('Start Export').click();
    await expect.poll(() => h.testId('run-counts').count()).toBe(1);
    await h.page.getByRole('button', { name: 'Close dialog' }).click();
    expect(await h.testId('export-dialog').count()).toBe(0);
    await h.double.emitEvent('sidecar-log', 'PROGRESS:50|5|10');
    await h.set({ exportOpen: true });
    expect(await h.testId('run-counts').textContent()).toBe('5 / 10');
    expect(await buttons(h)).toEqual(['Close', 'Pause', 'Stop']);
    await h.close();
  });
});
