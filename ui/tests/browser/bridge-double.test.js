// The bridge double itself behaves as the program's core does towards the
// pages: replies in call order, each request's lines before its reply, a kill
// ending every waiting call.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openPage, startBrowser } from './support/harness.js';
import { TERMINATED } from './support/bridge-double.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

// In the page: listens to "sidecar-log", sends the requests together and
// records lines and settlements in the order the page sees them.
async function runInPage(page, requests) {
  return page.evaluate(async (reqs) => {
    const seen = [];
    const stop = await window.__QM__.listen('sidecar-log', (e) => seen.push('line ' + e.payload));
    const calls = reqs.map((r, i) =>
      window.__QM__.invoke('execute_sidecar', { request: r }).then(
        (v) => seen.push(`reply ${i} ${JSON.stringify(v)}`),
        (e) => seen.push(`reject ${i} ${e}`),
      ),
    );
    await Promise.all(calls);
    stop();
    return seen;
  }, requests);
}

describe('bridge double', () => {
  test('answers requests in call order, each request lines before its reply', async () => {
    const s = await openPage(browser, {
      path: '/splash.html',
      engine: {
        slow: async (req, ctx) => {
          ctx.emit('a1');
          await ctx.sleep(50);
          ctx.emit('  a2  ');
          return { n: 1 };
        },
        fast: async (req, ctx) => {
          ctx.emit('b1');
          return { n: 2 };
        },
        broken: async () => {
          throw 'Failed to parse sidecar response: x';
        },
      },
    });
    const seen = await runInPage(s.page, [{ Command: 'slow' }, { Command: 'fast' }, { Command: 'broken' }]);
    expect(seen).toEqual([
      'line a1',
      'line a2',
      'reply 0 {"n":1}',
      'line b1',
      'reply 1 {"n":2}',
      'reject 2 Failed to parse sidecar response: x',
    ]);
    expect(s.double.requests.map((r) => r.Command)).toEqual(['slow', 'fast', 'broken']);
    await s.close();
  });

  test('a kill ends every waiting call; the next request meets a new engine', async () => {
    const s = await openPage(browser, {
      path: '/splash.html',
      engine: {
        hang: async (req, ctx) => {
          ctx.emit('started');
          await ctx.gate();
          ctx.emit('too late');
          return { late: true };
        },
        quick: () => ({ ok: 1 }),
      },
    });
    const done = runInPage(s.page, [{ Command: 'hang' }, { Command: 'quick' }]);
    await expect.poll(() => s.double.gatesWaiting).toBe(1);
    await s.page.evaluate(() => window.__QM__.invoke('kill_sidecar'));
    expect(await done).toEqual(['line started', `reject 0 ${TERMINATED}`, `reject 1 ${TERMINATED}`]);
    expect(await runInPage(s.page, [{ Command: 'quick' }])).toEqual(['reply 0 {"ok":1}']);
    expect(s.double.engineStarts).toBe(2);
    await s.close();
  });

  test('other commands: test handlers, defaults and unknown names', async () => {
    const s = await openPage(browser, {
      path: '/splash.html',
      commands: { check_file_exists: ({ path }) => path === '/x', open_folder: () => Promise.reject('no such folder') },
    });
    const out = await s.page.evaluate(async () => {
      const q = window.__QM__;
      const r = (p) =>
        p.then(
          (v) => ['ok', v],
          (e) => ['err', e],
        );
      return [
        await r(q.invoke('check_file_exists', { path: '/x' })),
        await r(q.invoke('open_folder', { path: '/y' })),
        await r(q.invoke('path|join', { paths: ['/a/', 'b.log'] })),
        await r(q.invoke('nope')),
      ];
    });
    expect(out).toEqual([
      ['ok', true],
      ['err', 'no such folder'],
      ['ok', '/a/b.log'],
      ['err', 'Command nope not found'],
    ]);
    await s.close();
  });
});
