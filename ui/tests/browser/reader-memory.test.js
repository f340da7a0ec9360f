// What an item held is let go once the next one shows: long plain and HTML
// bodies opened in turn keep the page's script heap (after a collection)
// near what one of them needs. A reply, a detail or blocks of an earlier
// item kept by anything would add a body's worth for each item.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { importByDialog, openPage, startBrowser } from './support/harness.js';
import { archiveEngine, demoArchive } from './support/archive-engine.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(async () => {
  await browser.close();
});

const PATH = '/data/mail.pst';
const ITEMS = 10;
// Characters of each body (one byte each in the page's heap): long enough to
// come as a text in pieces and show in blocks.
const BODY_CHARS = 4e6;

// A body of its own for each item, lines of about 80 characters.
function body(i) {
  const line = `item ${i} ${'the quick brown fox jumps over the lazy dog '.repeat(2)}\n`;
  return line.repeat(Math.ceil(BODY_CHARS / line.length)).slice(0, BODY_CHARS);
}

test('long bodies opened one after another: the heap holds about one of them', async () => {
  const archives = demoArchive(PATH, { inbox: ITEMS });
  for (let i = 0; i < ITEMS; i += 1) {
    const text = body(i);
    archives[PATH].items[`in${i}`] =
      i % 2 === 0
        ? { subject: `Long ${i}`, from: 'a', body: text }
        : { subject: `Long ${i}`, from: 'a', body: 'x', html_body: `<p>${text.replaceAll('\n', '<br>')}</p>` };
  }
  const s = await openPage(browser, { engine: archiveEngine(archives) });
  const cdp = await browser.context.newCDPSession(s.page);
  const heapUsed = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  await importByDialog(s, [PATH]);
  await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
  await s.double.settle();
  const pane = s.page.getByTestId('reader-body');
  const heading = s.page.getByTestId('reader-pane');
  const before = await heapUsed();
  const used = [];
  for (let i = 0; i < ITEMS; i += 1) {
    await s.page.getByTestId('message-row').nth(i).click();
    await s.double.settle();
    await expect.poll(() => heading.innerText(), { timeout: 120000 }).toContain(`Long ${i}`);
    await expect.poll(() => pane.getAttribute('data-blocks'), { timeout: 120000 }).not.toBeNull();
    used.push((await heapUsed()) - before);
  }
  const mb = (n) => `${(n / 1e6).toFixed(1)} MB`;
  console.log(`heap above the list's after each body of ${mb(BODY_CHARS)}: ${used.map(mb).join(', ')}`);
  expect(used.at(-1), used.map(mb).join(', ')).toBeLessThan(3 * BODY_CHARS);
  expect(s.errors).toEqual([]);
  await s.close();
}, 600000);
