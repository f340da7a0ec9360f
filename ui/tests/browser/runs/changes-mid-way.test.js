// What the run dialogs do when the user changes something while an earlier
// step still waits: a target switched during a slow keyring, a Stop while
// a start asks about another run, an option hidden after it was ticked, a
// listing that fails after one that worked.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startBrowser } from '../support/harness.js';
import { ARCHIVES, FOLDERS, chooseTarget, fill, manualSignIn, openRunsPage } from '../support/runs-page.js';
import { buildSettings } from '../../../config/settings.js';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const PST = '/mail/first.pst';
const SETTINGS = buildSettings({});

// A keyring whose reads wait while `slow` holds.
function slowKeyring(double) {
  const k = { slow: false, waiters: [] };
  k.release = () => {
    k.slow = false;
    for (const w of k.waiters.splice(0)) w();
  };
  double.command('credential_get', async ({ key }) => {
    if (k.slow) await new Promise((r) => k.waiters.push(r));
    return double.credentials.has(key) ? double.credentials.get(key) : null;
  });
  return k;
}

// The migration dialog over the first archive.
const openMigration = (h) =>
  h.set({ migrationOpen: true, selectedPstPath: PST, isCorrupt: false, pstFolders: FOLDERS, settings: SETTINGS });

describe('changes while an earlier step waits', () => {
  test('a password typed for one target serves no other after quick switches during a slow restore', async () => {
    const h = await openRunsPage(browser, {
      engine: { 'export-zoho': () => ({ success: true }) },
      init: () => {
        if (!localStorage.getItem('auth_zoho_email')) {
          localStorage.setItem('auth_zoho_email', 'z@zoho.example');
          localStorage.setItem('auth_zoho_authType', 'manual');
          localStorage.setItem('auth_zoho_isAuthenticated', 'true');
        }
      },
    });
    const keyring = slowKeyring(h.double);
    await openMigration(h);
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('field-password').count()).toBe(1);
    await fill(h, { email: 'g@gmail.example', password: 'GMAIL-ONLY-SECRET' });
    keyring.slow = true;
    await chooseTarget(h, 'Zoho');
    await expect.poll(() => h.testId('signin-restoring').count()).toBe(1);
    await chooseTarget(h, 'Hostinger');
    keyring.release();
    await expect.poll(() => h.testId('field-serverName').count()).toBe(1);
    expect(await h.testId('field-password').inputValue()).toBe('');
    await chooseTarget(h, 'Zoho');
    await expect.poll(() => h.testId('signin-restoring').count()).toBe(0);
    // Zoho's password is not kept: the form asks for it, empty.
    expect(await h.testId('signed-in-row').count()).toBe(0);
    expect(await h.testId('field-password').inputValue()).toBe('');
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('field-password').inputValue()).toBe('GMAIL-ONLY-SECRET');
    await h.close();
  });

  test('Stop while a resume asks about the other run ends the question: confirming it resumes nothing', async () => {
    const h = await openRunsPage(browser, {
      engine: {
        'export-pst': async (r, ctx) => (ctx.emit('export working'), await ctx.gate(), { success: true }),
        'export-gmail': async (r, ctx) => (ctx.emit('migration working'), await ctx.gate(), { success: true }),
      },
    });
    await h.set({
      selectedPstPath: PST,
      isCorrupt: false,
      pstFolders: FOLDERS,
      allPstFiles: ARCHIVES.slice(0, 1),
      settings: SETTINGS,
    });
    await h.set({ migrationOpen: true });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'me@gmail.example', password: 'pw-x' });
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('run-status').textContent()).toBe('migration working');
    await h.button('Pause').click();
    await expect.poll(() => h.button('Resume').count()).toBe(1);
    await h.set({ migrationOpen: false, exportOpen: true });
    await expect.poll(() => h.testId('export-destination').inputValue()).not.toBe('');
    await h.button('Start Export').click();
    await expect.poll(() => h.testId('run-status').textContent()).toBe('export working');
    await h.set({ migrationOpen: true, exportOpen: false });
    await h.button('Resume').click();
    await expect.poll(() => h.testId('run-conflict').count()).toBe(1);
    await h.button('Stop').click();
    await expect.poll(() => h.button('Start Migration').count()).toBe(1);
    await expect.poll(() => h.testId('run-conflict').count()).toBe(0);
    expect(await h.page.getByRole('button', { name: 'Pause Export and Start' }).count()).toBe(0);
    await h.double.flush();
    expect(h.double.requestsOf('export-gmail')).toHaveLength(1);
    await h.close();
  });

  test('"Export all loaded PST files" ticked, then no longer offered: the export reads the selection', async () => {
    const h = await openRunsPage(browser, { engine: { 'export-pst': async () => ({ success: true }) } });
    const A = { id: '/mail/a.pst', status: 'ready' };
    const B = { id: '/mail/b.pst', status: 'ready' };
    await h.set({ exportOpen: true, selectedPstPath: A.id, isCorrupt: false, allPstFiles: [A, B] });
    await expect.poll(() => h.testId('export-destination').inputValue()).not.toBe('');
    await h.page.getByLabel('Export all loaded PST files').check();
    await h.set({ allPstFiles: [{ ...A, status: 'loading' }, B] });
    await expect.poll(() => h.testId('export-all').count()).toBe(0);
    await h.button('Start Export').click();
    const [r] = await h.requests('export-pst');
    expect(JSON.parse(r.Query).pstPaths).toEqual([A.id]);
    await h.close();
  });

  test('a Thunderbird listing that fails after one that worked offers no profile to sign in with', async () => {
    let reply = { profiles: [{ name: 'default', path: '/p/a1.default' }] };
    const h = await openRunsPage(browser, {
      engine: { 'list-thunderbird-profiles': () => reply, 'export-thunderbird': () => ({ success: true }) },
    });
    await openMigration(h);
    await chooseTarget(h, 'Thunderbird');
    await expect.poll(() => h.testId('thunderbird-profile').count()).toBe(1);
    await chooseTarget(h, 'Gmail');
    reply = { error: 'cannot read profiles.ini' };
    await chooseTarget(h, 'Thunderbird');
    await expect.poll(() => h.testId('profiles-failed').count()).toBe(1);
    expect(await h.testId('authenticate').isDisabled()).toBe(true);
    await h.close();
  });
});
