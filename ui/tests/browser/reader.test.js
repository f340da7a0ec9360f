// The reader: every layout, the text rules, and the mail frame's safety.
import { createServer } from 'node:http';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { importByDialog, openPage, startBrowser } from './support/harness.js';
import { archiveEngine, demoArchive } from './support/archive-engine.js';

let browser;
let server;
let hits = [];
beforeAll(async () => {
  browser = await startBrowser();
  server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
});
afterAll(async () => {
  await browser.close();
  server.close();
});

const PATH = '/data/mail.pst';

// Imports the demo archive, opens Inbox and the first row, whose reply is `item`.
async function showItem(item) {
  const archives = demoArchive(PATH, { inbox: 2 });
  archives[PATH].items.in0 = item;
  const s = await openPage(browser, { engine: archiveEngine(archives) });
  await importByDialog(s, [PATH]);
  await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
  await s.double.settle();
  await s.page.getByTestId('message-row').first().click();
  await s.double.settle();
  return s;
}

const paneText = async (s) => (await s.page.getByTestId('reader-pane').innerText()).replace(/\s+/g, ' ').trim();

describe('layouts', () => {
  const local = (iso) => new Date(iso).toLocaleString();
  test.each([
    [
      'mail, X.500 sender, recipient list',
      {
        subject: 'Quarterly',
        from: '/O=ORG/OU=GROUP/CN=RECIPIENTS/CN=jdoe',
        to: 'Ann Lee; /O=ORG/CN=RECIPIENTS/CN=bob',
        body: 'line 1\nline 2',
        date: '2024-03-05T10:20:30+02:00',
        message_class: 'IPM.Note',
      },
      'mail',
      ['Quarterly', 'JD', 'jdoe', 'To: Ann Lee; bob', local('2024-03-05T10:20:30+02:00'), 'line 1 line 2'],
    ],
    [
      'mail, subject null, empty from and to',
      { subject: null, from: '', body: 'x' },
      'mail',
      ['No Subject', 'US', 'Unknown Sender', 'To: Unknown'],
    ],
    [
      'occurrence shows as mail',
      { subject: 'Occ', from: 'a', message_class: 'IPM.Appointment.Occurrence' },
      'mail',
      ['Occ'],
    ],
    [
      'contact',
      {
        subject: 'Subj',
        message_class: 'IPM.Contact',
        extra_data: {
          displayName: 'Jane Roe',
          jobTitle: 'Engineer',
          company: 'Acme',
          phonePrimary: '+1 555',
          email1: 'jane@acme.example',
          address: 'Main St 1\nTown',
        },
      },
      'contact',
      [
        'JR',
        'Jane Roe',
        'Engineer',
        'Acme',
        'Primary Phone',
        '+1 555',
        'Email Address',
        'jane@acme.example',
        'Work Address',
      ],
    ],
    ['contact without names', { subject: '', message_class: 'IPM.Contact', extra_data: {} }, 'contact', ['US']],
    [
      'appointment',
      {
        subject: 'Review',
        from: '/O=ORG/CN=x',
        body: 'fallback',
        message_class: 'IPM.Appointment',
        extra_data: { startDate: '2024-05-01T09:00:00Z', endDate: '2024-05-01T10:00:00-05:00', location: 'Room 4' },
      },
      'appointment',
      [
        'Review',
        `${local('2024-05-01T09:00:00Z')} — ${local('2024-05-01T10:00:00-05:00')}`,
        '/O=ORG/CN=x',
        'Room 4',
        'Event Description',
        'fallback',
      ],
    ],
    [
      'task with progress 0 and an unset start',
      {
        subject: '',
        message_class: 'IPM.Task',
        extra_data: {
          status: 'In Progress',
          percentComplete: 0,
          startDate: '1601-01-01T00:00:00Z',
          dueDate: '2024-06-01T12:00:00Z',
          companies: ['A', 'B'],
        },
      },
      'task',
      [
        'Task',
        'Status: In Progress',
        'Progress: 0%',
        `Due Date: ${local('2024-06-01T12:00:00Z')}`,
        'Companies: A, B',
        'No description provided.',
      ],
    ],
    [
      'undated journal entry',
      {
        subject: 'Call',
        body: 'talked',
        message_class: 'IPM.Activity',
        extra_data: { startTime: '1900-06-01T00:00:00Z', companies: ['C'] },
      },
      'journal',
      ['Call', 'Companies: C', 'Activity Description', 'talked'],
    ],
    [
      'sticky note',
      { subject: 'note subj', body: '', date: '2024-01-02T03:04:05Z', message_class: 'IPM.StickyNote' },
      'note',
      [new Date('2024-01-02T03:04:05Z').toLocaleDateString(), 'note subj'],
    ],
  ])('%s', async (_n, item, layout, texts) => {
    const s = await showItem(item);
    await expect.poll(() => s.page.locator(`[data-layout=${layout}]`).count()).toBe(1);
    // Labels are capitals by style only; compared in lower case.
    const text = (await paneText(s)).toLowerCase();
    for (const t of texts) expect(text).toContain(t.toLowerCase());
    if (layout === 'journal') {
      expect(text).not.toContain('start time:');
      expect(text).not.toContain('end time:');
    }
    if (layout === 'task') {
      expect(text).not.toContain('start date:');
      expect(await s.page.getByTestId('progress-fill').evaluate((e) => e.style.width)).toBe('0%');
    }
    await s.close();
  });

  test('a reply without "subject" leaves the pane empty', async () => {
    const s = await showItem({ error: 'boom' });
    await expect.poll(() => s.page.getByTestId('reader-empty').count()).toBe(1);
    expect(await paneText(s)).not.toContain('boom');
    await s.close();
  });

  test.each([
    [1, '1 Attachment'],
    [2, '2 Attachments'],
  ])('%i attachment(s): the toggle and the table', async (n, label) => {
    const attachments = Array.from({ length: n }, (_, i) => ({ index: i + 3, name: `<b>file${i}</b>.txt` }));
    const s = await showItem({ subject: 'A', from: 'b', body: 'x', attachments });
    expect((await s.page.getByTestId('attachments-toggle').innerText()).trim()).toBe(label);
    await s.page.getByTestId('attachments-toggle').click();
    const rows = s.page.getByTestId('attachments-table').locator('tbody tr');
    expect(await rows.count()).toBe(n);
    // Engine text is text, never markup.
    expect(await rows.first().innerText()).toContain('<b>file0</b>.txt');
    await s.close();
  });
});

describe('the mail frame', () => {
  test('runs no script, loads nothing from outside, keeps styles, sends links to the opener', async () => {
    hits = [];
    const remote = `http://127.0.0.1:${server.address().port}`;
    const html = `<html><head><title>t</title><link rel="stylesheet" href="${remote}/style.css"></head><body>
      <style>#p { color: rgb(1, 2, 3); }</style>
      <script>parent.__mailScriptRan = true; document.title = 'ran';</script>
      <img src="${remote}/pixel.png" onerror="parent.__mailScriptRan = true">
      <div style="background: url(${remote}/bg.png); width: 10px; height: 10px"></div>
      <p id="p">styled</p>
      <a id="l" href="https://example.org/page?a=1">a link</a>
      <a id="j" href="javascript:parent.__mailScriptRan=true">js</a>
      <form action="${remote}/form"><button id="f">send</button></form>
    </body></html>`;
    const s = await showItem({ subject: 'HTML', from: 'a', body: 'plain', html_body: html });
    const frameEl = s.page.locator('iframe[title="Email Content"]');
    expect(await frameEl.getAttribute('sandbox')).toBe('allow-same-origin');
    const frame = s.page.frameLocator('iframe[title="Email Content"]');
    await expect.poll(() => frame.locator('#p').count()).toBe(1);
    expect(await frame.locator('#p').evaluate((e) => getComputedStyle(e).color)).toBe('rgb(1, 2, 3)');
    // The scrollbar style went in before </head>.
    expect(await frame.locator('head style').count()).toBe(1);
    await frame.locator('#l').click();
    await frame.locator('#j').click();
    await frame.locator('#f').click();
    await s.page.waitForTimeout(300);
    await expect.poll(() => s.double.callsOf('opener|open_url')).toEqual([{ url: 'https://example.org/page?a=1' }]);
    expect(await s.page.evaluate(() => window.__mailScriptRan)).toBeUndefined();
    expect(await frameEl.evaluate((e) => e.contentWindow.location.href)).toBe('about:srcdoc');
    expect(hits).toEqual([]);
    await s.close();
  });
});

describe('item texts that are names of the script engine', () => {
  test.each(['constructor', '__proto__', 'hasOwnProperty', 'valueOf', 'toString'])(
    'message class %s shows the mail layout and keeps the window working',
    async (cls) => {
      const s = await showItem({ subject: 'Odd class', from: 'Ann', to: 'Bob', body: 'text', message_class: cls });
      await expect.poll(() => s.page.getByTestId('reader-subject').count()).toBe(1);
      expect(await s.page.getByTestId('reader-subject').textContent()).toBe('Odd class');
      expect(await paneText(s)).not.toContain('[object');
      expect(await s.page.getByRole('button', { name: 'Close' }).first().isVisible()).toBe(true);
      expect(await s.page.getByTestId('message-row').count()).toBe(2);
      expect(s.errors).toEqual([]);
      await s.close();
    },
  );
});

describe('a subject of 10,000 characters without a break', () => {
  test('the header keeps the pane width; date and attachments stay on screen', async () => {
    const subject = 'W'.repeat(10000);
    const s = await showItem({
      subject,
      from: 'Ann',
      to: 'Bob',
      body: 'text',
      date: '2024-03-05T10:20:30Z',
      message_class: 'IPM.Note',
      attachments: [{ index: 0, name: 'a.txt' }],
    });
    await expect.poll(() => s.page.getByTestId('reader-subject').count()).toBe(1);
    const pane = await s.page.getByTestId('reader-pane').boundingBox();
    const viewport = s.page.viewportSize();
    for (const id of ['reader-subject', 'reader-date', 'attachments-toggle']) {
      const box = await s.page.getByTestId(id).boundingBox();
      expect(box.x + box.width, id).toBeLessThanOrEqual(Math.min(pane.x + pane.width, viewport.width) + 1);
    }
    const widths = await s.page.evaluate(() => {
      const el = document.querySelector('[data-testid=reader-pane]');
      return [el.scrollWidth, el.clientWidth];
    });
    expect(widths[0]).toBeLessThanOrEqual(widths[1] + 1);
    expect((await s.page.getByTestId('reader-subject').textContent()).length).toBe(10000);
    await s.close();
  });
});

describe('senders and recipients', () => {
  test('are shown without bidirectional controls, in the list and the reader', async () => {
    const archives = demoArchive(PATH, { inbox: 1 });
    archives[PATH].messages.IN[0].sender = 'Bank\u202Emoc.evil';
    archives[PATH].items.in0 = {
      subject: 'Statement',
      from: 'Bank\u202Emoc.evil',
      to: '\u2067Boss\u2069\u200F <boss@example.com>',
      body: 'text',
      date: '2024-03-05T10:20:30Z',
      message_class: 'IPM.Note',
    };
    const s = await openPage(browser, { engine: archiveEngine(archives) });
    await importByDialog(s, [PATH]);
    await s.page.getByTestId('folder-row').filter({ hasText: 'Inbox' }).click();
    await s.double.settle();
    const row = s.page.getByTestId('message-row').first();
    expect(await row.textContent()).toContain('Bankmoc.evil');
    await row.click();
    await s.double.settle();
    expect(await s.page.getByTestId('reader-from').textContent()).toContain('Bankmoc.evil');
    expect(await s.page.getByTestId('reader-to').textContent()).toContain('Boss <boss@example.com>');
    expect(await s.page.getByTestId('reader-pane').textContent()).not.toMatch(
      /[\u202A-\u202E\u2066-\u2069\u200E\u200F]/,
    );
    expect(s.errors).toEqual([]);
    await s.close();
  });
});

describe('engine texts of any length', () => {
  test('a subject, sender, recipients and attachment name of megabytes: each bounded, the subject whole in blocks', async () => {
    const big = (c) => (c + ' ').repeat(1 << 20);
    const s = await showItem({
      subject: big('Subj'),
      from: big('From'),
      to: big('To'),
      body: 'text',
      date: '2024-03-05T10:20:30Z',
      message_class: 'IPM.Note',
      attachments: [{ index: 0, name: big('name') }],
    });
    const subject = s.page.getByTestId('reader-subject');
    await expect.poll(() => subject.getAttribute('data-blocks')).not.toBeNull();
    // Only some of the subject's blocks are in the page; the last is reached.
    const shown = () => subject.evaluate((el) => [...el.querySelectorAll('[data-index]')].map((b) => b.textContent));
    expect((await shown()).join('').length).toBeLessThan(200000);
    await subject.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await expect.poll(async () => (await shown()).at(-1).endsWith('Subj ')).toBe(true);
    await s.page.getByTestId('attachments-toggle').click();
    for (const id of ['reader-from', 'reader-to', 'attachment-name']) {
      const t = await s.page.getByTestId(id).textContent();
      expect(t.length, id).toBeLessThan(600);
      expect(t.endsWith('\u2026'), id).toBe(true);
      expect((await s.page.getByTestId(id).getAttribute('title')).length, id).toBeLessThanOrEqual(2001);
    }
    const row = await s.page.getByTestId('message-row').first().textContent();
    expect(row.length).toBeLessThan(2000);
    expect(s.errors).toEqual([]);
    await s.close();
  }, 120000);
});

// A newsletter of about `size` characters as ordinary mail holds one.
function newsletter(size) {
  let html =
    '<html><head><style>h1{color:#036}td{border:1px solid #ccc}</style></head><body>' +
    `<img alt="logo" src="data:image/png;base64,${'iVBORw0KGgo'.repeat(200)}"><h1>Monthly</h1><p><b>Highlights</b></p><table>`;
  for (let i = 0; html.length < size; i += 1)
    html += `<tr><td><b>Article ${i}</b></td><td>The quick brown fox.</td></tr>`;
  return html + '</table></body></html>';
}

// A body of about `mb` megabytes: lines of many lengths, blank lines, an
// unbroken line of 10,000 characters, text past ASCII.
function longBody(mb) {
  const words = 'Grüße the quick brown fox 東京 jumps over the lazy dog 😀 0123456789 ';
  const lines = ['W'.repeat(10000)];
  for (let i = 0, size = 0; size < mb * 1e6; i += 1) {
    const line = i % 17 === 0 ? '' : words.repeat(1 + (i % 23));
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n');
}

// The text of the blocks in the page, in order, with the line breaks that
// part them.
const shownBlocks = (s) =>
  s.page.getByTestId('reader-body').evaluate((el) =>
    [...el.querySelectorAll('[data-index]')]
      .sort((a, b) => a.dataset.index - b.dataset.index)
      .map((b) => ({
        index: Number(b.dataset.index),
        text: b.textContent,
        lineEnd: b.hasAttribute('data-line-end'),
      })),
  );

const LONG_WAIT = { timeout: 120000 };

describe('long bodies', () => {
  test('a plain body of 8 MB: bounded blocks, a few in the page, every character in order at its place', async () => {
    const body = longBody(8);
    const s = await showItem({ subject: 'Long', from: 'a', body });
    const pane = s.page.getByTestId('reader-body');
    await expect.poll(() => pane.getAttribute('data-blocks'), LONG_WAIT).not.toBeNull();
    const count = Number(await pane.getAttribute('data-blocks'));
    expect(count).toBeGreaterThanOrEqual(body.length / 4096);
    // Walks the body from its start to its end a screen at a time: the
    // blocks drawn follow on from one another and hold the body's text.
    let at = 0;
    let next = 0;
    let screens = 0;
    while (next < count) {
      const blocks = await shownBlocks(s);
      expect(blocks.length).toBeLessThan(40);
      for (const b of blocks) {
        expect(b.text.length).toBeLessThanOrEqual(4096);
        if (b.index < next) continue;
        expect(b.index).toBe(next);
        expect(b.text).toBe(body.slice(at, at + b.text.length));
        at += b.text.length + (b.lineEnd ? 1 : 0);
        next += 1;
      }
      screens += 1;
      // Beyond the first screens, jumps to the last ones.
      if (screens === 6) {
        const fromEnd = await pane.evaluate((el) => {
          el.scrollTop = el.scrollHeight;
          return 0;
        });
        expect(fromEnd).toBe(0);
        await s.page.waitForTimeout(200);
        const tail = await shownBlocks(s);
        const last = tail[tail.length - 1];
        expect(last.index).toBe(count - 1);
        expect(body.endsWith(last.text)).toBe(true);
        break;
      }
      await pane.evaluate((el) => {
        el.scrollTop += el.clientHeight;
      });
      await s.page.waitForTimeout(100);
    }
    expect(at).toBeGreaterThan(10000);
    expect(s.errors).toEqual([]);
    await s.close();
  }, 240000);

  test('keys scroll a long body to its end and back, after a click into it', async () => {
    const body = longBody(4);
    const s = await showItem({ subject: 'Keys', from: 'a', body });
    const pane = s.page.getByTestId('reader-body');
    await expect.poll(() => pane.getAttribute('data-blocks'), LONG_WAIT).not.toBeNull();
    const count = Number(await pane.getAttribute('data-blocks'));
    await pane.click({ position: { x: 40, y: 40 } });
    await s.page.keyboard.press('End');
    await expect.poll(async () => (await shownBlocks(s)).at(-1).index).toBe(count - 1);
    await expect.poll(() => pane.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(2);
    expect(body.endsWith((await shownBlocks(s)).at(-1).text)).toBe(true);
    // The block that was clicked into has left the page; the keys still scroll.
    const top = () => pane.evaluate((el) => el.scrollTop);
    const atEnd = await top();
    await s.page.keyboard.press('PageUp');
    await expect.poll(top).toBeLessThan(atEnd);
    const afterPageUp = await top();
    await s.page.keyboard.press('ArrowUp');
    await expect.poll(top).toBeLessThan(afterPageUp);
    await s.page.keyboard.press('Home');
    await expect.poll(top).toBe(0);
    expect((await shownBlocks(s))[0].index).toBe(0);
    await s.page.keyboard.press('PageDown');
    await expect.poll(top).toBeGreaterThan(0);
    await s.close();
  }, 240000);

  // Lines 0, 1, 2, ... one number a line: 2,000,000 lines of 21 px make a
  // text far taller than a browser lets an element be (about 33.5 million px).
  test('a body taller than the browser allows scrolls to its end and back by keys, wheel and its own bar', async () => {
    const LINES = 2e6;
    const body = Array.from({ length: LINES }, (_, i) => String(i)).join('\n');
    const s = await showItem({ subject: 'Tall', from: 'a', body });
    const pane = s.page.getByTestId('reader-body');
    await expect.poll(() => pane.getAttribute('data-blocks'), LONG_WAIT).not.toBeNull();
    const count = Number(await pane.getAttribute('data-blocks'));
    // The blocks in the page follow on from one another, line after line.
    const numbers = (t) => t.split('\n').map(Number);
    const shown = async () => {
      const blocks = await shownBlocks(s);
      expect(blocks.length).toBeLessThan(40);
      for (let k = 1; k < blocks.length; k += 1) {
        expect(blocks[k].index).toBe(blocks[k - 1].index + 1);
        expect(numbers(blocks[k].text)[0]).toBe(numbers(blocks[k - 1].text).at(-1) + 1);
      }
      return blocks;
    };
    // Where the box's top is in the text, in px (every line is one line
    // high), and the number of the line there.
    const topPx = () =>
      pane.evaluate((el) => {
        const top = el.getBoundingClientRect().top;
        for (const b of el.querySelectorAll('[data-index]')) {
          const r = b.getBoundingClientRect();
          const line = parseFloat(getComputedStyle(b).lineHeight);
          if (r.top <= top && r.bottom > top) return Number(b.textContent.split('\n')[0]) * line + top - r.top;
        }
        return -1;
      });
    const linePx = await pane.evaluate((el) => parseFloat(getComputedStyle(el.firstChild).lineHeight || '21'));
    const topLine = async () => Math.floor((await topPx()) / linePx);
    const atEnd = () => pane.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await pane.click({ position: { x: 40, y: 40 } });
    await s.page.keyboard.press('End');
    await expect.poll(async () => (await shownBlocks(s)).at(-1).index).toBe(count - 1);
    await expect.poll(atEnd).toBeLessThan(2);
    const last = (await shown()).at(-1);
    expect(numbers(last.text).at(-1)).toBe(LINES - 1);
    await expect.poll(() => s.page.evaluate(() => window.scrollY)).toBe(0);
    await s.page.keyboard.press('PageUp');
    await expect.poll(atEnd).toBeGreaterThan(100);
    await s.page.keyboard.press('Home');
    await expect.poll(() => pane.evaluate((el) => el.scrollTop)).toBe(0);
    expect((await shown())[0].index).toBe(0);
    expect(await topLine()).toBe(0);
    // The box's own bar would span one window: the page draws one for the
    // whole text, whose thumb follows the keys and which one drag takes to
    // the text's end, or to its middle.
    expect(await pane.evaluate((el) => el.offsetWidth - el.clientWidth)).toBe(0);
    const bar = s.page.getByTestId('text-bar');
    const thumb = s.page.getByTestId('text-bar-thumb');
    const barAt = async () => Number(await bar.getAttribute('aria-valuenow'));
    await expect.poll(barAt).toBe(0);
    const track = await bar.boundingBox();
    const grip = await thumb.boundingBox();
    expect(grip.height).toBeLessThan(track.height / 10);
    await s.page.keyboard.press('End');
    await expect.poll(barAt).toBe(100);
    await s.page.keyboard.press('Home');
    await expect.poll(barAt).toBe(0);
    await expect.poll(() => pane.evaluate((el) => el.scrollTop)).toBe(0);
    const dragTo = async (y) => {
      const from = await thumb.boundingBox();
      await s.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await s.page.mouse.down();
      for (let k = 1; k <= 5; k += 1) {
        await s.page.mouse.move(from.x + from.width / 2, from.y + ((y - from.y) * k) / 5);
      }
      await s.page.mouse.up();
    };
    await dragTo(track.y + track.height + 50);
    await expect.poll(async () => (await shownBlocks(s)).at(-1).index).toBe(count - 1);
    await expect.poll(atEnd).toBeLessThan(2);
    expect(numbers((await shown()).at(-1).text).at(-1)).toBe(LINES - 1);
    expect(await barAt()).toBe(100);
    await dragTo(track.y + track.height / 2);
    await expect.poll(async () => Math.abs((await topLine()) - LINES / 2)).toBeLessThan(LINES / 50);
    await shown();
    expect(Math.abs((await barAt()) - 50)).toBeLessThanOrEqual(2);
    // A press on the track takes the text there.
    await s.page.mouse.click(track.x + track.width / 2, track.y + track.height / 4);
    await expect.poll(async () => Math.abs((await topLine()) - LINES / 4)).toBeLessThan(LINES / 50);
    await shown();
    // A click on the thumb that does not move it leaves the text where it
    // is, after keys placed it too.
    for (const key of [null, 'PageDown']) {
      if (key) {
        await pane.evaluate((el) => {
          el.ended = new Promise((done) => el.addEventListener('scrollend', () => done(), { once: true }));
        });
        await s.page.keyboard.press(key);
        await pane.evaluate((el) => el.ended);
      }
      const still = await topLine();
      const at = await thumb.boundingBox();
      await s.page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
      await pane.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      expect(await topLine()).toBe(still);
    }
    // The wheel and the keys move the text as they move a short one, also
    // where the box's scroll range is moved on under it (back near the
    // range's start, on near its end): each turn of the wheel as far as the
    // first, each press about as far (the measuring of a block that comes
    // into view may end a press's smooth scroll early), and the text stays
    // where it is as the range moves.
    const box = await pane.boundingBox();
    await s.page.mouse.move(box.x + 40, box.y + 40);
    const scrollTop = () => pane.evaluate((el) => el.scrollTop);
    for (const [how, back, exact] of [
      [() => s.page.mouse.wheel(0, -420), true, true],
      [() => s.page.mouse.wheel(0, 420), false, true],
      [() => s.page.keyboard.press('PageUp'), true, false],
      [() => s.page.keyboard.press('PageDown'), false, false],
    ]) {
      await pane.evaluate((el, b) => {
        el.scrollTop = b ? el.scrollHeight / 8 + 3e3 : (el.scrollHeight * 7) / 8 - el.clientHeight - 3e3;
      }, back);
      await expect.poll(topPx).toBeGreaterThan(0);
      const from = await topPx();
      let step = 0;
      let sum = 0;
      const moved = async () => (await topPx()) - from;
      for (let turns = 1, moves = 0; moves < 3; turns += 1) {
        expect(turns).toBeLessThan(100);
        // Each turn or press waits for the end of the scroll it makes.
        await pane.evaluate((el) => {
          el.ended = new Promise((done) => el.addEventListener('scrollend', () => done(), { once: true }));
        });
        await how();
        await pane.evaluate((el) => el.ended);
        if (turns === 1) step = await moved();
        const turn = (await moved()) - sum;
        sum += turn;
        expect(Math.sign(turn)).toBe(Math.sign(step));
        expect(Math.abs(turn)).toBeLessThanOrEqual(2 * Math.abs(step));
        if (exact) expect(Math.abs(turn - step)).toBeLessThanOrEqual(2);
        // At rest near the range's edge, the range moves on under the text.
        const [top, edge] = await pane.evaluate((el) => [
          el.scrollTop,
          el.scrollTop < el.scrollHeight / 8 || el.scrollTop + el.clientHeight > (el.scrollHeight * 7) / 8,
        ]);
        if (moves > 0) moves += 1;
        else if (edge) {
          await expect.poll(async () => Math.abs((await scrollTop()) - top)).toBeGreaterThan(1e6);
          expect(Math.abs((await moved()) - sum)).toBeLessThanOrEqual(2);
          moves = 1;
        }
      }
      expect(Math.sign(step)).toBe(back ? -1 : 1);
      await shown();
    }
    expect(s.errors).toEqual([]);
    await s.close();
  }, 240000);

  test.each([
    ['42,000 elements', '<div>x</div>'.repeat(42000)],
    ['90,000 paragraphs made by end tags', 'x</p>'.repeat(90000)],
  ])('an HTML body under the size limit but of %s shows as text, the document only when asked', async (_n, part) => {
    const html = `<html><body>${part}<p>tail</p></body></html>`;
    expect(html.length).toBeLessThan(512 * 1024);
    const s = await showItem({ subject: 'Many elements', from: 'a', body: 'plain', html_body: html });
    await expect.poll(() => s.page.getByTestId('large-html-notice').count(), LONG_WAIT).toBe(1);
    expect(await s.page.locator('iframe').count()).toBe(0);
    await s.page.getByTestId('show-formatted').click();
    await expect.poll(() => s.page.locator('iframe[title="Email Content"]').count()).toBe(1);
    await s.close();
  });

  test('an HTML body of 4 MB shows its text in blocks, and the document only when asked', async () => {
    const rows = Array.from(
      { length: 40000 },
      (_, i) => `<tr><td>row ${i}</td><td>&lt;${'x'.repeat(60)}&gt;</td></tr>`,
    );
    const html = `<html><head><style>td{color:red}</style></head><body><table>${rows.join('')}</table></body></html>`;
    const s = await showItem({ subject: 'Long HTML', from: 'a', body: 'plain', html_body: html });
    await expect.poll(() => s.page.getByTestId('large-html-notice').count(), LONG_WAIT).toBe(1);
    expect(await s.page.locator('iframe').count()).toBe(0);
    const pane = s.page.getByTestId('reader-body');
    await expect.poll(() => pane.getAttribute('data-blocks'), LONG_WAIT).not.toBeNull();
    const first = (await shownBlocks(s))[0];
    expect(first.text.startsWith(`row 0 <${'x'.repeat(60)}>\nrow 1 <`)).toBe(true);
    await pane.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await expect
      .poll(async () =>
        (await shownBlocks(s))
          .at(-1)
          .text.trimEnd()
          .endsWith(`row 39999 <${'x'.repeat(60)}>`),
      )
      .toBe(true);
    await s.page.getByTestId('show-formatted').click();
    const frame = s.page.frameLocator('iframe[title="Email Content"]');
    await expect.poll(() => frame.locator('tr').count(), LONG_WAIT).toBe(40000);
    expect(await s.page.locator('iframe').count()).toBe(1);
    await s.close();
  }, 240000);

  test.each([
    ['plain', { body: 'b'.repeat(32 * 1024) }],
    ['HTML', { body: 'x', html_body: '<p>' + 'h'.repeat(512 * 1024 - 7) + '</p>' }],
    [
      'newsletter (300 KB: styles, heading, bold, a table, a small inline logo)',
      { body: 'x', html_body: newsletter(300e3) },
    ],
  ])('a %s body up to the limit shows as it always did', async (_n, item) => {
    const s = await showItem({ subject: 'At the limit', from: 'a', ...item });
    if (item.html_body) {
      const frame = s.page.frameLocator('iframe[title="Email Content"]');
      await expect.poll(() => frame.locator('p').first().count()).toBe(1);
      expect(await s.page.getByTestId('large-html-notice').count()).toBe(0);
    } else {
      const body = s.page.getByTestId('reader-body');
      await expect.poll(() => body.count()).toBe(1);
      const shape = await body.evaluate((el) => [el.className, el.childNodes.length, el.textContent.length]);
      expect(shape).toEqual(['whitespace-pre-wrap break-words font-sans', 1, 32 * 1024]);
    }
    await s.close();
  });
});
