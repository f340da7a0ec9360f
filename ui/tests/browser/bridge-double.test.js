// The bridge double itself behaves as the program's core does towards the
// pages: replies in call order, each request's lines before its reply, a kill
// ending every waiting call.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openPage, startBrowser } from './support/harness.js';
import { BATCH_BYTES, BATCH_START, TERMINATED } from './support/bridge-double.js';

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
  // The items of the recorded batches in the order the page took them.
  const items = (batches) =>
    batches.flatMap((script) => {
      expect(script.startsWith(BATCH_START) && script.endsWith('])')).toBe(true);
      const list = JSON.parse(script.slice(BATCH_START.length - 1, -1));
      const out = [];
      for (let i = 0; i < list.length;) {
        if (list[i] === 0) {
          out.push(`${list[i + 1]} ${list[i + 2].join(' ')}`);
          i += 3;
        } else {
          out.push(`${list[i + 2] ? 'reply' : 'reject'} ${JSON.stringify(list[i + 3])}`);
          i += 4;
        }
      }
      return out;
    });

  const engine = {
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
  };
  const threeRequests = [{ Command: 'slow' }, { Command: 'fast' }, { Command: 'broken' }];

  test.each(['shell', 'max'])(
    '%s batching: requests answered in call order, each request lines before its reply',
    async (batching) => {
      const s = await openPage(browser, { path: '/splash.html', engine, batching, recordBatches: true });
      const seen = await runInPage(s.page, threeRequests);
      // The page takes a reply after the rest of its batch.
      expect(seen.filter((x) => x.startsWith('line'))).toEqual(['line a1', 'line a2', 'line b1']);
      expect(seen.filter((x) => !x.startsWith('line'))).toEqual([
        'reply 0 {"n":1}',
        'reply 1 {"n":2}',
        'reject 2 Failed to parse sidecar response: x',
      ]);
      const single = (list) =>
        list.flatMap((x) =>
          x.startsWith('sidecar-log ')
            ? x
                .split(' ')
                .slice(1)
                .map((l) => `line ${l}`)
            : [x],
        );
      const order = items(s.double.batches).filter((x) => !x.startsWith('reply null'));
      expect(single(order)).toEqual([
        'line a1',
        'line a2',
        'reply {"n":1}',
        'line b1',
        'reply {"n":2}',
        'reject "Failed to parse sidecar response: x"',
      ]);
      if (batching === 'max') {
        // Everything of the three requests in one batch, the lines of one
        // name that follow each other as one item.
        expect(order).toEqual([
          'sidecar-log a1 a2',
          'reply {"n":1}',
          'sidecar-log b1',
          'reply {"n":2}',
          'reject "Failed to parse sidecar response: x"',
        ]);
        expect(items([s.double.batches[s.double.batches.length - 1]])).toEqual(order);
      }
      expect(s.double.requests.map((r) => r.Command)).toEqual(['slow', 'fast', 'broken']);
      await s.close();
    },
  );

  test('a long stream goes in batches cut before about 256 KiB, the lines of each batch as one item', async () => {
    const line = 'x'.repeat(1000);
    const s = await openPage(browser, {
      path: '/splash.html',
      batching: 'max',
      recordBatches: true,
      engine: {
        stream: async (req, ctx) => {
          for (let i = 0; i < 800; i += 1) ctx.emit(`${i} ${line}`);
          return { done: true };
        },
      },
    });
    const seen = await runInPage(s.page, [{ Command: 'stream' }]);
    expect(seen.length).toBe(801);
    expect(seen[800]).toBe('reply 0 {"done":true}');
    const streamed = s.double.batches.filter((b) => b.includes(line));
    expect(streamed.length).toBe(4);
    for (const b of streamed) expect(b.length).toBeLessThanOrEqual(BATCH_BYTES + 2);
    for (const b of streamed.slice(0, -1)) expect(b.length).toBeGreaterThan(BATCH_BYTES - 1100);
    expect(streamed.map((b) => b.split('0,"sidecar-log",[').length - 1)).toEqual([1, 1, 1, 1]);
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
