// The shell's page API itself, as the pages meet it: listening and stopping.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openPage, startBrowser } from './support/harness.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

describe('page API listen', () => {
  // Each case: listen, stop and listen again as a component mounted twice
  // does, in the order the steps name; the handler left must hear the event.
  const CASES = [
    // The first stop runs while the second listen is still on its way.
    ['stop while the next listen is in flight', ['listen a', 'await a', 'listen b', 'stop a', 'await b']],
    ['stop after the next listen was taken', ['listen a', 'await a', 'listen b', 'await b', 'stop a']],
    ['stop before the next listen', ['listen a', 'await a', 'stop a', 'listen b', 'await b']],
    [
      'both listens in flight, the first stopped on its answer',
      ['listen a', 'listen b', 'await a', 'stop a', 'await b'],
    ],
  ];
  test.each(CASES)('%s: the remaining handler still hears the event', async (_name, steps) => {
    const s = await openPage(browser, { path: '/splash.html' });
    await s.page.evaluate(async (list) => {
      window.__heard = [];
      const started = {};
      const stops = {};
      for (const step of list) {
        const [verb, name] = step.split(' ');
        if (verb === 'listen')
          started[name] = window.__QM__.listen('qm-probe', (e) => window.__heard.push(`${name} ${e.payload}`));
        else if (verb === 'await') stops[name] = await started[name];
        else stops[name]();
      }
    }, steps);
    expect(s.double.listened.has('qm-probe')).toBe(true);
    await s.double.emitEvent('qm-probe', 'ping');
    await expect.poll(() => s.page.evaluate(() => window.__heard)).toEqual(['b ping']);
    await s.close();
  });
});

// An item longer than a batch reaches the page in parts and then as a
// reference in its place: the page reads it whole, in order with the rest.
describe('page API long items', () => {
  const SEED = 'a"\\é€😀\n</script>';
  const TIMES = 10e6 / SEED.length;

  test('an answer of 10 MB arrives equal to what was sent, in parts', async () => {
    const s = await openPage(browser, { path: '/splash.html' });
    s.double.command('qm_long', () => SEED.repeat(TIMES));
    const before = s.double.batchesSent;
    const same = await s.page.evaluate(
      ([seed, times]) => window.__QM__.invoke('qm_long').then((v) => v === seed.repeat(times)),
      [SEED, TIMES],
    );
    expect(same).toBe(true);
    expect(s.double.batchesSent - before).toBeGreaterThan(10e6 / (256 * 1024));
    await s.close();
  });

  // A long string of an answer comes as text parts; asked for, as a text in
  // pieces, else as one string; short strings beside it come as sent,
  // whatever they hold.
  test.each([
    ['asked in pieces', { textPieces: true }, { body: SEED.repeat(2e5), to: 't' }, true],
    ['not asked in pieces', undefined, { body: SEED.repeat(2e5), to: 't' }, false],
    [
      'beside a short string of any kind',
      { textPieces: true },
      { body: SEED.repeat(2e5), to: '\u0000qm-text:0' },
      true,
    ],
    ['a failure', { textPieces: true }, null, false],
  ])('an answer with a long string, %s', async (_what, options, value, inPieces) => {
    const s = await openPage(browser, { path: '/splash.html' });
    const failure = 'x'.repeat(3e5);
    s.double.command('qm_long_object', () => {
      if (value === null) throw failure;
      return { subject: 's', ...value, list: [1, 'two'] };
    });
    const got = await s.page.evaluate(
      ([options, seed]) =>
        window.__QM__.invoke('qm_long_object', {}, undefined, options).then(
          (v) => {
            const pieces = window.__QM__.isTextPieces(v.body);
            return {
              pieces,
              frozen: pieces && Object.isFrozen(v.body) && Object.isFrozen(v.body.pieces),
              count: pieces ? v.body.pieces.length : 0,
              length: v.body.length,
              same: (pieces ? v.body.pieces.join('') : v.body) === seed.repeat(2e5),
              rest: { subject: v.subject, to: v.to, list: v.list },
            };
          },
          (error) => ({ error: typeof error === 'string' ? error.length : String(error) }),
        ),
      [options, SEED],
    );
    if (value === null) {
      expect(got).toEqual({ error: failure.length });
    } else {
      expect(got).toEqual({
        pieces: inPieces,
        frozen: inPieces,
        count: inPieces ? got.count : 0,
        length: SEED.length * 2e5,
        same: true,
        rest: { subject: 's', to: value.to, list: [1, 'two'] },
      });
      if (inPieces) expect(got.count).toBeGreaterThan(1);
    }
    await s.close();
  });

  test('events before and after a long one are handed on in the order sent', async () => {
    const s = await openPage(browser, { path: '/splash.html' });
    await s.page.evaluate(async () => {
      window.__heard = [];
      await window.__QM__.listen('qm-probe', (e) =>
        window.__heard.push(e.payload.length > 100 ? `long ${e.payload.length}` : e.payload),
      );
    });
    const long = SEED.repeat(TIMES);
    // Queued together; their batches take longer than a flush waits.
    for (const payload of ['before', long, 'after']) s.double.emitEvent('qm-probe', payload).catch(() => {});
    await expect
      .poll(() => s.page.evaluate(() => window.__heard), { timeout: 60000 })
      .toEqual(['before', `long ${long.length}`, 'after']);
    await s.close();
  });
});
