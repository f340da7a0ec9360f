// An open dialog holds the whole window: keys reach nothing behind it (title
// bar, toolbar, search box, panes), it takes the focus when it opens and gives
// it back when it closes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openPage, startBrowser } from './support/harness.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

// Where the focus is: inside which dialog (its test id), "page" (behind the
// dialogs), or the dialog's test id also when no element holds it (Tab past
// the last control leaves the document to the browser, which is no place
// behind the dialog).
const focusPlace = (page, dialogId) =>
  page.evaluate((id) => {
    const el = document.activeElement;
    if (!el || el === document.body) return id;
    const dialog = el && el.closest('[data-testid$="-dialog"]');
    return dialog ? dialog.dataset.testid : 'page';
  }, dialogId);

const openDialogs = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('[data-testid$="-dialog"]')).map((d) => d.dataset.testid));

// The control that opens the dialog, the dialog, and the button that closes it.
const DIALOGS = [
  { opener: 'Help', dialog: 'help-dialog', closer: 'Close' },
  { opener: 'Info', dialog: 'about-dialog', closer: 'OK' },
  { opener: 'Import', dialog: 'import-dialog', closer: 'Done' },
  { opener: 'Close', dialog: 'quit-dialog', closer: 'Cancel' },
];

describe('an open dialog', () => {
  test.each(DIALOGS)('$dialog: Tab and Enter stay inside it, typed letters reach nothing behind it', async (c) => {
    const s = await openPage(browser);
    const search = s.page.getByPlaceholder('Search items...');
    await search.click();
    await search.pressSequentially('ab');
    await s.page.getByRole('button', { name: c.opener, exact: true }).first().click();
    await expect.poll(() => openDialogs(s.page)).toEqual([c.dialog]);
    expect(
      await s.page.evaluate(() => document.activeElement.closest('[data-testid$="-dialog"]')?.dataset.testid),
    ).toBe(c.dialog);
    // Forwards and backwards through every control, Enter on each one that
    // does not close the dialog: no other dialog opens, the focus never leaves.
    const closers = new Set(['Close', 'Done', 'OK', 'Cancel', 'Quit', 'Close dialog']);
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < 25; i += 1) {
        await s.page.keyboard.press(key);
        expect(await focusPlace(s.page, c.dialog)).toBe(c.dialog);
        const name = await s.page.evaluate(
          () => document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim() || '-',
        );
        if (!closers.has(name) && name !== 'Add File' && name !== 'Website' && name !== 'Contact Us') {
          await s.page.keyboard.press('Enter');
          expect(await openDialogs(s.page)).toEqual([c.dialog]);
        }
      }
    }
    await s.page.evaluate(() => document.activeElement.blur());
    await s.page.keyboard.type('xyz');
    expect(await search.inputValue()).toBe('ab');
    await s.page.getByTestId(c.dialog).getByRole('button', { name: c.closer, exact: true }).click();
    await expect.poll(() => openDialogs(s.page)).toEqual([]);
    // The focus goes back to the control that opened it.
    expect(
      await s.page.evaluate(
        () => document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim(),
      ),
    ).toBe(c.opener);
    expect(s.errors).toEqual([]);
    await s.close();
  });

  test('Escape leaves it open', async () => {
    const s = await openPage(browser);
    await s.page.getByRole('button', { name: 'Help', exact: true }).click();
    for (let i = 0; i < 3; i += 1) await s.page.keyboard.press('Escape');
    expect(await openDialogs(s.page)).toEqual(['help-dialog']);
    expect(await s.page.getByTestId('help-dialog').isVisible()).toBe(true);
    await s.close();
  });
});
