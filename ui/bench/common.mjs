// What the page benchmarks share: the shipped build served from loopback,
// Debian's chromium, a bridge double per page (the shell's own page API over
// a fake message channel, the double answering as the shell does), and the
// plain page that does the same work with the same page API and the same
// engine double but no framework: it is the baseline of every figure.
import { chromium } from 'playwright-core';
import { join } from 'node:path';
import { build, serve } from '../tests/browser/support/global-setup.js';
import { BridgeDouble } from '../tests/browser/support/bridge-double.js';
import { OutboxPipe } from '../tests/browser/support/outbox-pipe.js';

const PART_START = 'window.__QM__._part(';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/browser/support/browser-args.js';

const UI = join(import.meta.dirname, '..');

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In every page: the time stamp of the last click and of the last key
// pressed (the time of the input event itself, on performance.now()'s clock).
const INPUT_CLOCK = `window.addEventListener('click', (e) => { window.__qmInputAt = e.timeStamp; }, true);
window.addEventListener('keydown', (e) => { window.__qmInputAt = e.timeStamp; }, true);`;

export async function startBench() {
  build('dist', 'production');
  const server = await serve(join(UI, 'dist'));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });

  // A page of the shipped build (`html` absent) or a plain page of the same
  // origin holding `html`, each with its own bridge double. `bypassCSP`
  // lets the page evaluate staged batches (see stageBatches).
  async function open(engine, html, { bypassCSP = false } = {}) {
    const double = new BridgeDouble({ engine });
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 }, bypassCSP });
    await double.attach(page);
    await page.addInitScript({ content: INPUT_CLOCK });
    if (html !== undefined) {
      await page.route(base + '/plain.html', (route) =>
        route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }),
      );
      await page.goto(base + '/plain.html');
    } else {
      await page.goto(base + '/index.html');
    }
    return { page, double };
  }

  return {
    open,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// Long replies as the shell hands them on: in parts of at most a batch each,
// made by the shell's own outbox (outbox-pipe.js). The automation protocol
// takes seconds per megabyte of script, which the shell's own evaluation does
// not: so the parts of each reply (the value the engine double answers with)
// are made and handed to the page ahead (untimed), and a part's evaluation
// runs the staged copy in the page as one script (an indirect eval: compiled
// and run on the page's main thread, as the shell's evaluation is). Parts are
// numbered from 0 in each answer, so they do not depend on the call.
export async function stageBatches(s, replies) {
  const parts = [];
  for (const value of replies) {
    const box = new OutboxPipe();
    await box.addAnswer(0, true, value, 'in_turn');
    for (;;) {
      const batch = await box.take();
      if (!batch) break;
      if (batch.script.startsWith(PART_START)) parts.push(batch.script);
      if ((await box.done(batch.number, 0)) > 0) await box.pauseOver();
    }
    box.close();
  }
  await s.page.evaluate((parts) => {
    window.__qmStaged = parts;
  }, parts);
  const staged = new Map(parts.map((p, k) => [p, k]));
  const evaluate = s.page.evaluate.bind(s.page);
  s.staged = { parts: parts.length, used: 0 };
  s.page.evaluate = (script, ...rest) => {
    const k = typeof script === 'string' ? staged.get(script) : undefined;
    if (k === undefined) return evaluate(script, ...rest);
    s.staged.used += 1;
    return evaluate((k) => {
      (0, eval)(window.__qmStaged[k]);
    }, k);
  };
}

// Fails when a reply was staged but its parts never went to the page: the
// staged value differed from the reply, and the figure would hold the
// automation protocol's time.
export function checkStagedUsed(s) {
  if (s.staged && s.staged.parts > 0 && s.staged.used === 0) {
    throw new Error('the staged parts were not handed to the page: the staged value differs from the reply');
  }
}

// Imports archives into the main window through the Import dialog, as a user would.
export async function importArchive(s, path) {
  s.double.command('dialog|open', () => [path]);
  await s.page.getByRole('button', { name: 'Import', exact: true }).click();
  await s.page.getByRole('button', { name: 'Add File' }).click();
  await s.double.settle();
  await s.page.getByRole('button', { name: 'Done' }).click();
  await s.double.settle();
}

// Waits in the page until `testSource` (a function body) holds, then for two
// frames; the time from the last click or key press to then.
export async function drawnAfterInput(page, testSource) {
  return page.evaluate(
    (testSource) =>
      new Promise((resolve, reject) => {
        const test = new Function(testSource);
        const end = performance.now() + 300000;
        const poll = () => {
          if (test())
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - window.__qmInputAt)));
          else if (performance.now() > end) reject(new Error('not drawn: ' + testSource));
          else setTimeout(poll, 1);
        };
        poll();
      }),
    testSource,
  );
}

// Starts a watch of the frames in the page: the longest gap between two
// animation frames from now until the page has drawn `testSource` and then
// gone `quietMs` with no frame longer than 50 ms.
export async function watchFrames(page) {
  await page.evaluate(() => {
    const w = { longest: 0, last: performance.now(), quietSince: performance.now(), done: false };
    window.__qmFrames = w;
    const tick = (t) => {
      const gap = t - w.last;
      w.last = t;
      if (gap > w.longest) w.longest = gap;
      if (gap > 50) w.quietSince = t;
      if (!w.done) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

export async function framesUntilQuiet(page, testSource, quietMs = 1000) {
  return page.evaluate(
    ({ testSource, quietMs }) =>
      new Promise((resolve, reject) => {
        const test = new Function(testSource);
        const w = window.__qmFrames;
        const end = performance.now() + 1800000;
        let shownAt = null;
        const poll = () => {
          const now = performance.now();
          if (shownAt === null && test()) shownAt = now;
          if (shownAt !== null && now - w.quietSince >= quietMs && now - shownAt >= quietMs) {
            w.done = true;
            resolve({
              longest: w.longest,
              shown: shownAt - window.__qmInputAt,
              quiet: w.quietSince - window.__qmInputAt,
            });
          } else if (now > end) {
            reject(new Error('never quiet: ' + testSource));
          } else {
            setTimeout(poll, 5);
          }
        };
        poll();
      }),
    { testSource, quietMs },
  );
}

// Prints each figure's median with the plain page's and their ratio.
export function report(title, labels, results) {
  const fig = (side, key) => median(results[side].map((x) => x[key]));
  const rounds = results.ours.length;
  console.log(`${title} (medians of ${rounds} round${rounds === 1 ? '' : 's'})`);
  console.log(
    `${'figure'.padEnd(44)} ${'pages (ms)'.padStart(11)} ${'plain (ms)'.padStart(11)} ${'ratio'.padStart(7)}`,
  );
  for (const [key, label] of labels) {
    const a = fig('ours', key);
    const b = fig('plain', key);
    const plainText = Number.isNaN(b) ? '-' : b.toFixed(1);
    const ratio = Number.isNaN(b) ? '-' : (a / b).toFixed(2);
    console.log(`${label.padEnd(44)} ${a.toFixed(1).padStart(11)} ${plainText.padStart(11)} ${ratio.padStart(7)}`);
  }
}
