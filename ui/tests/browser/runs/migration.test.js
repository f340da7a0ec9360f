// The migration dialog: the request for each target and sign-in kind, the
// stored sign-in (keys, restore after a reload, Sign Out), both OAuth flows,
// the run states, Thunderbird profiles and the IMAP presets.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { artifactFolder, startBrowser } from '../support/harness.js';
import { FOLDERS, chooseTarget, fill, manualSignIn, openRunsPage } from '../support/runs-page.js';
import { DENIAL, installFakeProvider } from '../support/fake-provider.js';
import { buildSettings } from '../../../config/settings.js';

const TIMEOUT = 'OAuth timeout: browser login took too long. Please try again.';

let browser;
beforeAll(async () => {
  browser = await startBrowser();
});
afterAll(() => browser.close());

const PST = '/mail/box/first.pst';

// A build with both providers' client registrations (the default build has
// none).
const WITH_CLIENT_IDS = {
  ...buildSettings({}),
  google_client_id: 'test-google-client.apps.example',
  google_client_secret: 'test-google-client-secret-35-chars-x',
  microsoft_client_id: '00000000-0000-0000-0000-00000000c1d5',
};

// A test clock is the whole browser's: such a test gets a browser of its own.
async function migrationPage(options = {}) {
  let own = null;
  if (options.clock) own = await startBrowser();
  const h = await openRunsPage(own || browser, options);
  if (own) {
    const close = h.close;
    h.close = async () => {
      await close();
      await own.close();
    };
  }
  await h.set({
    migrationOpen: true,
    selectedPstPath: PST,
    isCorrupt: false,
    pstFolders: FOLDERS,
    settings: options.settings || WITH_CLIENT_IDS,
  });
  return h;
}

const PASSWORD_NOT_KEPT = 'Enter the password to sign in again: it is not stored with the sign-in.';
const buttons = (h) => h.testId('migration-buttons').locator('button').allTextContents();
const timezone = (h) => h.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
const localKeys = (h) =>
  h.page.evaluate(() =>
    Object.fromEntries(
      Object.keys(localStorage)
        .sort()
        .map((k) => [k, localStorage.getItem(k)]),
    ),
  );

const QUERY = (tz, over = {}) =>
  JSON.stringify({
    excludeDuplicates: false,
    emptyFolders: false,
    preserveFolderStructure: true,
    specificFolders: [],
    splitUnit: null,
    startDate: null,
    endDate: null,
    incrementalBackup: true,
    timezone: tz,
    ...over,
  });

const BASE = {
  PstPath: PST,
  IsCorrupt: false,
  TenantId: null,
  ClientId: '',
  ClientSecret: '',
  ImapHost: null,
  ImapPort: 993,
  Encryption: 'SSL/TLS',
  FolderName: 'Migrated_PST',
};

// Each row: target label, how to sign in, what else to set, the request.
const CASES = [
  {
    name: 'gmail, app password',
    target: 'Gmail',
    signIn: { email: 'me@gmail.example', password: 'app pass 1' },
    request: { Command: 'export-gmail', AuthEmail: 'me@gmail.example', AuthPassword: 'app pass 1' },
  },
  {
    name: 'office365, client credentials',
    target: 'Office 365',
    signIn: { email: 'me@contoso.example', tenantId: 'tenant-1', clientId: 'client-1', clientSecret: 'cs-secret-1' },
    request: {
      Command: 'export-o365',
      AuthEmail: 'me@contoso.example',
      AuthPassword: '',
      TenantId: 'tenant-1',
      ClientId: 'client-1',
      ClientSecret: 'cs-secret-1',
    },
  },
  {
    name: 'hostinger: its server reaches no request',
    target: 'Hostinger',
    signIn: { serverName: 'imap.hostinger.com', email: 'me@site.example', password: 'hpw1' },
    request: { Command: 'export-hostinger', AuthEmail: 'me@site.example', AuthPassword: 'hpw1' },
  },
  {
    name: 'zoho in the .eu region',
    target: 'Zoho',
    before: async (h) => {
      await h.testId('zoho-region').click();
      await h.page.getByRole('option', { name: '.eu', exact: true }).click();
    },
    signIn: { email: 'me@zoho.example', password: 'zpw1' },
    request: { Command: 'export-zoho', AuthEmail: 'me@zoho.example', AuthPassword: 'zpw1', ImapHost: 'imap.zoho.eu' },
  },
  {
    name: 'imap with STARTTLS, options and dates',
    target: 'IMAP Server',
    before: async (h) => {
      await fill(h, { serverName: 'mail.example.org' });
      await h.testId('field-encryption').selectOption('STARTTLS');
    },
    signIn: { email: 'me@example.org', password: 'ipw1' },
    after: async (h) => {
      await h.testId('migration-destination').fill('  Old Mail  ');
      await h.page.getByLabel('Remove duplicates').check();
      await h.page.getByLabel('Remove empty folders').check();
      await h.page.getByLabel('Preserve folder structure').uncheck();
      await h.testId('migration-specific').check();
      await h.testId('migration-folders').click();
      await h.testId('migration-folders-list').getByLabel('Sent Items').check();
      await h.testId('migration-folders-list').getByLabel('Inbox').first().check();
      await h.page.mouse.click(5, 5);
      expect(await h.testId('migration-folders').textContent()).toBe('2 selected');
      await h.testId('migration-date-range').check();
      await h.testId('migration-from').fill('2019-03-01');
      await h.testId('migration-to').fill('2019-12-31');
      await h.testId('migration-incremental').uncheck();
    },
    request: {
      Command: 'export-imap',
      AuthEmail: 'me@example.org',
      AuthPassword: 'ipw1',
      ImapHost: 'mail.example.org',
      ImapPort: 143,
      Encryption: 'STARTTLS',
      FolderName: 'Old Mail',
    },
    query: {
      excludeDuplicates: true,
      emptyFolders: true,
      preserveFolderStructure: false,
      specificFolders: ['Sent Items', 'Inbox'],
      startDate: '2019-03-01',
      endDate: '2019-12-31',
      incrementalBackup: false,
    },
  },
  {
    name: 'thunderbird profile, destination of spaces only',
    target: 'Thunderbird',
    signIn: {},
    after: async (h) => h.testId('migration-destination').fill('   '),
    request: {
      Command: 'export-thunderbird',
      AuthEmail: '',
      AuthPassword: '/home/tester/.thunderbird/b2.work',
      FolderName: null,
    },
  },
];

describe('migration request', () => {
  for (const c of CASES) {
    test(c.name, async () => {
      const h = await migrationPage({
        engine: {
          'list-thunderbird-profiles': () => ({
            profiles: [
              { name: 'default', path: '/home/tester/.thunderbird/a1.default' },
              { name: 'work', path: '/home/tester/.thunderbird/b2.work' },
            ],
          }),
        },
      });
      await chooseTarget(h, c.target);
      if (c.target === 'Thunderbird') {
        await h.testId('thunderbird-profile').selectOption('/home/tester/.thunderbird/b2.work');
      }
      if (c.before) await c.before(h);
      await manualSignIn(h, c.signIn);
      if (c.after) await c.after(h);
      await h.button('Start Migration').click();
      const [req] = await h.requests(c.request.Command);
      expect(req).toEqual({ ...BASE, ...c.request, Query: QUERY(await timezone(h), c.query) });
      // A fresh engine for every run.
      const order = h.double.calls.map((x) => x.command).filter((x) => x === 'kill_sidecar' || x === 'execute_sidecar');
      expect(order.slice(-2)).toEqual(['kill_sidecar', 'execute_sidecar']);
      expect(h.errors).toEqual([]);
      await h.close();
    });
  }
});

describe('migration input checks', () => {
  const CHECKS = [
    ['port 0', { serverPort: '0' }, 'The port must be a number from 1 to 65535.'],
    ['port 70000', { serverPort: '70000' }, 'The port must be a number from 1 to 65535.'],
    ['port with letters', { serverPort: '99x' }, 'The port must be a number from 1 to 65535.'],
    ['IMAP server of spaces', { serverName: '   ' }, 'Enter the server name.'],
    ['Hostinger server of spaces', { serverName: '   ' }, 'Enter the server name.', 'Hostinger'],
  ];
  // Checked at Authenticate, while the fields are shown: no sign-in, nothing stored.
  for (const [name, edit, notice, target = 'IMAP Server'] of CHECKS) {
    test(name, async () => {
      const h = await migrationPage();
      await chooseTarget(h, target);
      await fill(h, { serverName: 'mail.example.org', email: 'a@example.org', password: 'pw12', ...edit });
      await h.testId('authenticate').click();
      await expect.poll(() => h.testId('run-notice').textContent()).toBe(notice);
      expect(await h.testId(`field-${Object.keys(edit)[0]}`).isVisible()).toBe(true);
      expect(await h.testId('signed-in-row').count()).toBe(0);
      expect(await localKeys(h)).toEqual({});
      await h.close();
    });
  }

  test('From after To, then no archive: nothing sent, the reason shown', async () => {
    const h = await migrationPage();
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'a@b.example', password: 'pw12' });
    await h.testId('migration-date-range').check();
    await h.testId('migration-from').fill('2020-05-02');
    await h.testId('migration-to').fill('2020-05-01');
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('run-notice').textContent()).toBe('The From date must not be after the To date.');
    await h.set({ selectedPstPath: null });
    expect(await h.button('Start Migration').isDisabled()).toBe(true);
    expect(h.double.requestsOf('export-gmail')).toEqual([]);
    await h.close();
  });
});

describe('stored sign-in', () => {
  // Each row: target, fields, the local storage and the credential store
  // entries that the manual sign-in leaves.
  const ROWS = [
    [
      'Office 365',
      { email: 'o@c.example', tenantId: 't1', clientId: 'c1', clientSecret: 'cs-xyz-1' },
      {
        auth_office365_authType: 'manual',
        auth_office365_clientId: 'c1',
        auth_office365_email: 'o@c.example',
        auth_office365_isAuthenticated: 'true',
        auth_office365_tenantId: 't1',
      },
      { auth_office365_clientSecret: 'cs-xyz-1' },
    ],
    [
      'IMAP Server',
      { serverName: 'mail.example.org', email: 'i@e.example', password: 'imap-pw-1' },
      {
        auth_imap_authType: 'manual',
        auth_imap_email: 'i@e.example',
        auth_imap_encryption: 'SSL/TLS',
        auth_imap_isAuthenticated: 'true',
        auth_imap_serverName: 'mail.example.org',
        auth_imap_serverPort: '993',
      },
      {},
    ],
    [
      'Hostinger',
      { serverName: 'imap.hostinger.com', email: 'h@e.example', password: 'host-pw-1' },
      {
        auth_hostinger_authType: 'manual',
        auth_hostinger_email: 'h@e.example',
        auth_hostinger_isAuthenticated: 'true',
        auth_hostinger_serverName: 'imap.hostinger.com',
        auth_hostinger_serverPort: '993',
      },
      {},
    ],
    [
      'Zoho',
      { email: 'z@e.example', password: 'zoho-pw-1' },
      {
        auth_zoho_authType: 'manual',
        auth_zoho_email: 'z@e.example',
        auth_zoho_isAuthenticated: 'true',
        auth_zoho_region: '.com',
      },
      {},
    ],
    [
      'Gmail',
      { email: 'g@e.example', password: 'gmail-pw-1' },
      { auth_gmail_authType: 'manual', auth_gmail_email: 'g@e.example', auth_gmail_isAuthenticated: 'true' },
      {},
    ],
  ];
  for (const [target, fields, local, secret] of ROWS) {
    test(`${target}: keys, restore after a reload (the password asked for again), Sign Out`, async () => {
      const h = await migrationPage({
        engine: {
          'export-o365': () => ({}),
          'export-imap': () => ({}),
          'export-hostinger': () => ({}),
          'export-zoho': () => ({}),
          'export-gmail': () => ({}),
        },
      });
      await chooseTarget(h, target);
      await manualSignIn(h, fields);
      expect(await localKeys(h)).toEqual(local);
      expect(Object.fromEntries(h.double.credentials)).toEqual(secret);
      // No secret in local storage.
      const stored = JSON.stringify(await localKeys(h));
      for (const v of Object.values(secret)) expect(stored).not.toContain(v);

      await h.page.reload();
      await h.page.waitForFunction(() => window.__harness && window.__harness.ready);
      await h.set({ migrationOpen: true, selectedPstPath: PST });
      await chooseTarget(h, target);
      const command = {
        'Office 365': 'export-o365',
        'IMAP Server': 'export-imap',
        Hostinger: 'export-hostinger',
        Zoho: 'export-zoho',
        Gmail: 'export-gmail',
      }[target];
      if (fields.password) {
        // The password did not outlast the page: the form asks for it, the
        // stored fields kept, and claims no sign-in.
        await expect.poll(() => h.testId('run-notice').textContent()).toBe(PASSWORD_NOT_KEPT);
        expect(await h.testId('signed-in-row').count()).toBe(0);
        expect(await h.button('Start Migration').count()).toBe(0);
        for (const [name, value] of Object.entries(fields)) {
          expect(await h.testId(`field-${name}`).inputValue()).toBe(name === 'password' ? '' : value);
        }
        await manualSignIn(h, { password: fields.password });
        await h.button('Start Migration').click();
        const [req] = await h.requests(command);
        expect(req.AuthEmail).toBe(fields.email);
        expect(req.AuthPassword).toBe(fields.password);
      } else {
        await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
        await h.button('Start Migration').click();
        const [req] = await h.requests(command).catch(async (e) => {
          throw new Error(`${e.message}; notice: ${await h.testId('run-notice').allTextContents()}`);
        });
        expect(req.AuthPassword).toBe('');
        expect(req.ClientSecret).toBe(fields.clientSecret);
      }
      await h.double.settle();

      await h.page.getByRole('button', { name: 'Sign Out' }).click();
      await expect.poll(() => localKeys(h)).toEqual({});
      await expect.poll(() => h.double.credentials.size).toBe(0);
      await chooseTarget(h, target === 'Gmail' ? 'Zoho' : 'Gmail');
      await chooseTarget(h, target);
      expect(await h.testId('signed-in-row').count()).toBe(0);
      await h.close();
    });
  }

  test('a stored isAuthenticated other than "true" counts as signed out', async () => {
    const h = await openRunsPage(browser, { init: () => localStorage.setItem('auth_gmail_isAuthenticated', 'TRUE') });
    await h.set({ migrationOpen: true, selectedPstPath: PST });
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('field-email').count()).toBe(1);
    expect(await h.testId('signed-in-row').count()).toBe(0);
    await h.close();
  });

  test('a restored Thunderbird sign-in keeps its profile', async () => {
    const profiles = [
      { name: 'default', path: '/p/a1.default' },
      { name: 'work', path: '/p/b2.work' },
    ];
    const h = await migrationPage({
      engine: { 'list-thunderbird-profiles': () => ({ profiles }), 'export-thunderbird': () => ({}) },
    });
    await chooseTarget(h, 'Thunderbird');
    await h.testId('thunderbird-profile').selectOption('/p/b2.work');
    await manualSignIn(h, {});
    expect(await h.testId('signed-in-row').textContent()).toContain('Authenticated as /p/b2.work');
    await h.page.reload();
    await h.page.waitForFunction(() => window.__harness && window.__harness.ready);
    await h.set({ migrationOpen: true, selectedPstPath: PST });
    await chooseTarget(h, 'Thunderbird');
    await expect.poll(() => h.testId('signed-in-row').textContent()).toContain('Authenticated as /p/b2.work');
    await h.button('Start Migration').click();
    const [req] = await h.requests('export-thunderbird');
    expect(req.AuthPassword).toBe('/p/b2.work');
    await h.close();
  });
});

describe('OAuth sign-in', () => {
  const FLOWS = [
    ['Gmail', 'Sign in with Google', 14321, 'export-gmail', 'user@gmail.example'],
    ['Office 365', 'Sign in with Microsoft', 14322, 'export-o365', 'user@contoso.example'],
  ];
  for (const [target, button, port, command, email] of FLOWS) {
    test(`${target}: state, listener before browser, PKCE, token only in the credential store`, async () => {
      const h = await migrationPage({ engine: { [command]: () => ({}) } });
      const p = installFakeProvider(h);
      await p.ready;
      await chooseTarget(h, target);
      await h.page.getByRole('button', { name: button }).click();
      await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
      expect(await h.testId('signed-in-row').textContent()).toContain(`Authenticated as ${email}`);
      expect(p.log).toEqual(['listen', 'browser']);
      const url = new URL(p.authorizeUrls[0]);
      expect(p.listeners[0].port).toBe(port);
      expect(url.searchParams.get('state')).toBe(p.listeners[0].state);
      expect(p.listeners[0].state).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(url.searchParams.get('code_challenge_method')).toBe('S256');
      expect(p.tokenRequests[0].verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      if (port === 14321) {
        expect(url.host).toBe('accounts.google.com');
        expect(p.googleForm).toEqual([
          'client_id',
          'client_secret',
          'code',
          'redirect_uri',
          'grant_type',
          'code_verifier',
        ]);
      } else {
        expect(url.pathname).toBe('/common/oauth2/v2.0/authorize');
        expect(p.msExchange.redirectUri).toBe('http://127.0.0.1:14322');
      }
      const key = `auth_${target === 'Gmail' ? 'gmail' : 'office365'}`;
      expect(Object.fromEntries(h.double.credentials)).toEqual({ [`${key}_oauthToken`]: p.token });
      const local = await localKeys(h);
      expect(local[`${key}_authType`]).toBe('direct');
      expect(local[`${key}_email`]).toBe(email);
      expect(JSON.stringify(local)).not.toContain(p.token);
      expect(h.consoleLines.join('\n')).not.toContain(p.token);

      await h.button('Start Migration').click();
      const [req] = await h.requests(command);
      expect(req.AuthPassword).toBe('oauth:' + p.token);
      expect(req.ClientId).toBe(null);
      expect(h.consoleLines.join('\n')).not.toContain(p.token);
      await h.close();
    });

    test(`${target}: an abandoned sign-in frees the buttons after 180 s`, async () => {
      const h = await migrationPage({ clock: true });
      const p = installFakeProvider(h, { browser: 'abandon' });
      await p.ready;
      await chooseTarget(h, target);
      await h.page.getByRole('button', { name: button }).click();
      await h.page.clock.runFor(1000);
      await expect.poll(() => h.testId('oauth-button').textContent()).toBe('Waiting for browser...');
      expect(await h.testId('oauth-button').isDisabled()).toBe(true);
      await h.page.clock.runFor(180_000);
      await expect.poll(() => h.testId('oauth-button').isDisabled()).toBe(false);
      expect(await h.testId('oauth-button').textContent()).toBe(button);
      if (port === 14322) {
        expect(await h.testId('signin-error').textContent()).toBe(
          '⚠️ OAuth timeout: browser login took too long. Please try again.',
        );
      }
      await h.close();
    });
  }

  // Each row: target, button, the line of a build without its registration.
  const PROVIDERS = [
    ['Gmail', 'Sign in with Google', 'This build has no Google client id: sign in manually with an app password.'],
    [
      'Office 365',
      'Sign in with Microsoft',
      'This build has no Microsoft client id: sign in manually with the tenant ID, client ID and client secret.',
    ],
  ];
  for (const [target, button, line] of PROVIDERS) {
    test(`${target}: a build without client ids says so at once and opens no browser`, async () => {
      const h = await migrationPage({ settings: buildSettings({}) });
      const p = installFakeProvider(h);
      await chooseTarget(h, target);
      await expect.poll(() => h.testId('oauth-unavailable').textContent()).toBe(line);
      expect(await h.page.getByRole('button', { name: button }).isDisabled()).toBe(true);
      await h.page.getByRole('button', { name: button }).click({ force: true });
      await h.page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
      expect(p.log).toEqual([]);
      expect(await h.testId('oauth-button').textContent()).toBe(button);
      // The manual sign-in stays offered.
      expect(await h.testId('field-email').isVisible()).toBe(true);
      await h.close();
    });

    test(`${target}: a waiting sign-in can be cancelled, and its late answer is ignored`, async () => {
      const h = await migrationPage();
      const p = installFakeProvider(h, { browser: 'abandon' });
      await p.ready;
      await chooseTarget(h, target);
      await h.page.getByRole('button', { name: button }).click();
      await expect.poll(() => p.authorizeUrls.length).toBe(1);
      expect(await h.testId('oauth-button').textContent()).toBe('Waiting for browser...');
      await h.button('Cancel').click();
      await expect.poll(() => h.testId('oauth-button').isDisabled()).toBe(false);
      expect(await h.testId('oauth-button').textContent()).toBe(button);
      expect(await h.testId('run-notice').textContent()).toBe('Sign-in cancelled');
      expect(await h.testId('oauth-cancel').count()).toBe(0);
      expect(await h.testId('signin-error').count()).toBe(0);
      p.signInLate();
      await h.page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
      expect(p.tokenRequests).toEqual([]);
      expect(await h.testId('signed-in-row').count()).toBe(0);
      expect(h.double.credentials.size).toBe(0);
      expect(await localKeys(h)).toEqual({});
      await h.close();
    });
  }

  const ANSWERS = [
    [{ error: 'invalid_grant', error_description: 'The code has expired.' }, 'The code has expired.'],
    [{ error: 'invalid_client' }, 'invalid_client'],
    [{}, 'Microsoft auth failed — no access token received.'],
  ];
  for (const [answer, shown] of ANSWERS) {
    test(`Microsoft token answer ${JSON.stringify(answer)}`, async () => {
      const h = await migrationPage();
      installFakeProvider(h, { tokenAnswer: answer });
      await chooseTarget(h, 'Office 365');
      await h.page.getByRole('button', { name: 'Sign in with Microsoft' }).click();
      await expect.poll(() => h.testId('signin-error').count()).toBe(1);
      expect(await h.testId('signin-error').textContent()).toBe('⚠️ ' + shown);
      await h.close();
    });
  }

  test('an expired token asks to sign in again instead of running', async () => {
    const h = await migrationPage({ clock: true, engine: { 'export-gmail': () => ({}) } });
    const p = installFakeProvider(h, { expiresIn: 60 });
    await p.ready;
    await chooseTarget(h, 'Gmail');
    await h.page.getByRole('button', { name: 'Sign in with Google' }).click();
    await h.page.clock.runFor(2000);
    await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
    await h.page.clock.runFor(61_000);
    await h.button('Start Migration').click();
    await expect
      .poll(() => h.testId('run-notice').textContent())
      .toBe('Your sign-in has expired. Please sign in again.');
    expect(await h.testId('signed-in-row').count()).toBe(0);
    expect(h.double.requestsOf('export-gmail')).toEqual([]);
    await h.close();
  });
});

describe('migration runs', () => {
  test('states: running, Pause then Close and reopen, Resume, Stop; history test path', async () => {
    let exists = false;
    const h = await migrationPage({
      commands: { check_file_exists: () => exists },
      engine: {
        'export-gmail': async (r, ctx) => (
          ctx.emit('PROGRESS:40|2|5'),
          ctx.emit('Migrating folder: Inbox'),
          await ctx.gate(),
          {}
        ),
      },
    });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'me.too@gmail.example', password: 'pw-run-1' });
    await h.button('Start Migration').click();
    await expect
      .poll(() => h.double.callsOf('check_file_exists'))
      .toEqual([{ path: '/mail/box/.incremental_migration_me_too_gmail_example.log' }]);
    await expect.poll(() => h.testId('run-status').textContent()).toBe('Migrating folder: Inbox');
    expect(await h.testId('run-counts').textContent()).toBe('2 / 5');
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
    await h.button('Pause').click();
    await h.page.getByRole('button', { name: 'Close dialog' }).click();
    await h.set({ migrationOpen: true });
    await expect.poll(() => h.testId('run-status').textContent()).toBe('Migration Paused.');
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);
    await h.button('Resume').click();
    const reqs = await h.requests('export-gmail', 2);
    expect(reqs.map((r) => JSON.parse(r.Query).incrementalBackup)).toEqual([true, true]);
    await h.button('Stop').click();
    await expect.poll(() => buttons(h)).toEqual(['Save Log', 'Close', 'Start Migration']);

    exists = true;
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('incomplete-row').count()).toBe(1);
    await h.button('Start Fresh').click();
    const fresh = await h.requests('export-gmail', 3);
    expect(JSON.parse(fresh[2].Query).incrementalBackup).toBe(false);
    h.double.open(true);
    await expect.poll(() => h.testId('run-outcome').getAttribute('data-outcome')).toBe('success');
    expect(await h.testId('run-outcome').textContent()).toBe('Migration Completed Successfully');
    await h.close();
  });

  test('a failed reply is shown as failed; the log download names no secret', async () => {
    const h = await migrationPage({
      engine: {
        'export-gmail': async (r, ctx) => (
          ctx.emit(`Login with ${r.AuthPassword} refused`),
          { success: false, error: 'auth' }
        ),
      },
    });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'x@gmail.example', password: 'hunter2-secret' });
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('run-outcome').getAttribute('data-outcome')).toBe('failed');
    expect(await h.testId('run-outcome').textContent()).toBe('Migration failed: auth');
    const download = h.page.waitForEvent('download');
    await h.button('Save Log').click();
    const d = await download;
    expect(d.suggestedFilename()).toMatch(/^Migration_Log_\d{13}\.txt$/);
    const path = await d.path();
    const { readFileSync } = await import('node:fs');
    const text = readFileSync(path, 'utf8');
    expect(text).toBe('Login with •••••• refused');
    expect(h.consoleLines.join('\n')).not.toContain('hunter2-secret');
    await h.close();
  });

  // An error with no list is a listing that failed, not one that found none.
  const PROFILES = [
    ['an empty list', { profiles: [] }, 'no-profiles', 'No Thunderbird profiles found on this system.', null],
    [
      'an error',
      { error: 'cannot read profiles.ini' },
      'profiles-failed',
      'The Thunderbird profiles could not be listed. cannot read profiles.ini',
      'Sidecar returned error:',
    ],
  ];
  for (const [name, reply, testId, shown, consoleText] of PROFILES) {
    test(`Thunderbird profiles: ${name}`, async () => {
      const h = await migrationPage({ engine: { 'list-thunderbird-profiles': () => reply } });
      await chooseTarget(h, 'Thunderbird');
      await expect.poll(() => h.testId(testId).textContent()).toContain(shown);
      expect(await h.testId('authenticate').isDisabled()).toBe(true);
      if (consoleText) expect(h.consoleLines.some((l) => l.startsWith(consoleText))).toBe(true);
      await h.close();
    });
  }
});

describe('a Thunderbird profile with a long path', () => {
  test('is offered whole in its tooltip without widening the dialog', async () => {
    const path = '/home/tester/.thunderbird/' + 'a-very-long-profile-folder-name/'.repeat(12) + 'x1.default';
    const h = await migrationPage({
      engine: { 'list-thunderbird-profiles': () => ({ profiles: [{ name: 'default', path }] }) },
    });
    await chooseTarget(h, 'Thunderbird');
    await expect.poll(() => h.testId('thunderbird-profile').inputValue()).toBe(path);
    expect(await h.testId('thunderbird-profile').getAttribute('title')).toBe(path);
    // No box of the dialog is wider than the room it has.
    const wider = await h.page.evaluate(() =>
      Array.from(document.querySelectorAll('dialog, dialog *'))
        .filter((e) => e.scrollWidth > e.clientWidth + 1)
        .map((e) => `${e.tagName}.${e.className} ${e.scrollWidth}>${e.clientWidth}`),
    );
    expect(wider).toEqual([]);
    await h.close();
  });
});

describe('IMAP presets', () => {
  async function imapPage() {
    const h = await migrationPage();
    await chooseTarget(h, 'IMAP Server');
    return h;
  }
  const shownRows = (h) =>
    h
      .testId('imap-preset-table')
      .locator('tbody tr')
      .evaluateAll((rows) => rows.map((r) => r.dataset.preset || r.textContent));

  const SEARCHES = [
    ['', 66],
    ['starttls', ['proton_bridge']],
    ['993', 65],
    ['canada', ['rogers', 'bell', 'shaw', 'telus']],
    ['zzz-nothing', ['No servers found matching "zzz-nothing"']],
  ];
  for (const [text, expected] of SEARCHES) {
    test(`search ${JSON.stringify(text)}`, async () => {
      const h = await imapPage();
      await h.testId('imap-preset').click();
      await h.testId('imap-preset-search').fill(text);
      const rows = await shownRows(h);
      if (typeof expected === 'number') expect(rows.length).toBe(expected);
      else expect(rows).toEqual(expected);
      await h.close();
    });
  }

  test('picking a preset, typing, and the security rules move the port', async () => {
    const h = await imapPage();
    await h.testId('imap-preset').click();
    await h.testId('imap-preset-search').fill('proton');
    await h.page.locator('[data-preset=proton_bridge]').click();
    expect(await h.testId('field-serverName').inputValue()).toBe('127.0.0.1');
    expect(await h.testId('field-serverPort').inputValue()).toBe('1143');
    expect(await h.testId('field-encryption').inputValue()).toBe('STARTTLS');
    expect(await h.testId('imap-preset').textContent()).toBe('Proton Mail (Bridge)(127.0.0.1 : 1143)');
    await h.testId('field-serverName').fill('127.0.0.2');
    expect(await h.testId('imap-preset').textContent()).toBe('Custom IMAP Server');
    expect(await h.testId('field-serverPort').inputValue()).toBe('1143');

    // Each row: the security chosen, the port before, the port after.
    const RULES = [
      ['STARTTLS', '993', '143'],
      ['SSL/TLS', '143', '993'],
      ['None', '993', '143'],
      ['Auto', '143', '143'],
      ['STARTTLS', '1143', '1143'],
      ['None', '143', '143'],
    ];
    for (const [security, before, after] of RULES) {
      await h.testId('field-serverPort').fill(before);
      await h.testId('field-encryption').selectOption(security);
      expect(await h.testId('field-serverPort').inputValue(), `${security} with ${before}`).toBe(after);
    }
    await h.close();
  });

  test('a stored server name in other letters selects its preset', async () => {
    const h = await openRunsPage(browser, {
      init: () => {
        localStorage.setItem('auth_imap_serverName', 'IMAP.Mail.Yahoo.COM');
        localStorage.setItem('auth_imap_serverPort', '993');
      },
    });
    await h.set({ migrationOpen: true, selectedPstPath: PST });
    await chooseTarget(h, 'IMAP Server');
    await expect.poll(() => h.testId('imap-preset').textContent()).toBe('Yahoo Mail(imap.mail.yahoo.com : 993)');
    await h.close();
  });
});

// The program's answer to every credential call when the session has no
// Secret Service.
const NO_STORE = 'The name org.freedesktop.secrets was not provided by any .service files';
const NOT_KEPT =
  'The keyring could not keep this sign-in: it serves until Quillmere quits, and you sign in again after that.';
const LEFT_IN_KEYRING =
  'Signed out. The keyring could not be reached, so the stored secret is still in it: ' +
  'it is removed as soon as the keyring can be reached.';
const SECRET_NOT_READ = 'Enter the client secret to sign in again: the keyring could not give the stored one.';
const failingStore = {
  credential_get: () => {
    throw NO_STORE;
  },
  credential_set: () => {
    throw NO_STORE;
  },
  credential_delete: () => {
    throw NO_STORE;
  },
};

describe('without a working credential store', () => {
  const oauth = (button) => async (h) => {
    const p = installFakeProvider(h);
    await p.ready;
    await h.page.getByRole('button', { name: button }).click();
    await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
    return p;
  };
  const manual = (fields) => async (h) => manualSignIn(h, fields);
  // Each row: target, how to sign in, what local storage holds after it,
  // what the run sends.
  const ROWS = [
    [
      'Gmail',
      'app password',
      manual({ email: 'g@e.example', password: 'gmail-pw-2' }),
      { auth_gmail_authType: 'manual', auth_gmail_email: 'g@e.example', auth_gmail_isAuthenticated: 'true' },
      () => ({ Command: 'export-gmail', AuthPassword: 'gmail-pw-2' }),
    ],
    [
      'Zoho',
      'password',
      manual({ email: 'z@e.example', password: 'zoho-pw-2' }),
      {
        auth_zoho_authType: 'manual',
        auth_zoho_email: 'z@e.example',
        auth_zoho_isAuthenticated: 'true',
        auth_zoho_region: '.com',
      },
      () => ({ Command: 'export-zoho', AuthPassword: 'zoho-pw-2' }),
    ],
    [
      'Office 365',
      'client secret',
      manual({ email: 'o@c.example', tenantId: 't2', clientId: 'c2', clientSecret: 'cs-kept-in-memory' }),
      {},
      () => ({ Command: 'export-o365', TenantId: 't2', ClientId: 'c2', ClientSecret: 'cs-kept-in-memory' }),
    ],
    [
      'Gmail',
      'Google',
      oauth('Sign in with Google'),
      {},
      (p) => ({ Command: 'export-gmail', AuthPassword: 'oauth:' + p.token }),
    ],
    [
      'Office 365',
      'Microsoft',
      oauth('Sign in with Microsoft'),
      {},
      (p) => ({ Command: 'export-o365', AuthEmail: 'user@contoso.example', AuthPassword: 'oauth:' + p.token }),
    ],
  ];
  for (const [target, kind, signIn, local, request] of ROWS) {
    test(`${target}, ${kind}: signs in, keeps the stored settings, serves across target switches`, async () => {
      const h = await migrationPage({ commands: failingStore });
      await chooseTarget(h, target);
      const p = await signIn(h);
      expect(await localKeys(h)).toEqual(local);
      expect(await h.testId('signed-in-row').count()).toBe(1);
      // A sign-in whose secret the keyring could not keep says so.
      if (Object.keys(local).length === 0) {
        await expect.poll(() => h.testId('run-notice').textContent()).toBe(NOT_KEPT);
        if (kind === 'client secret') {
          await h.page.screenshot({ path: join(artifactFolder(), 'browser-keyring-failure.png') });
        }
      } else expect(await h.testId('run-notice').count()).toBe(0);
      await chooseTarget(h, target === 'Zoho' ? 'Gmail' : 'Zoho');
      await chooseTarget(h, target);
      await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
      await h.button('Start Migration').click();
      const want = request(p);
      const [req] = await h.requests(want.Command);
      expect(req).toMatchObject(want);
      if (Object.keys(local).length === 0) {
        expect(h.consoleLines.some((l) => l.includes(NO_STORE))).toBe(true);
      }
      await h.close();
    });
  }

  test('an Office 365 sign-in restored without its secret shows the form with what is missing', async () => {
    const h = await openRunsPage(browser, {
      commands: failingStore,
      engine: { 'export-o365': () => ({}) },
      init: () => {
        const set = (f, v) => localStorage.setItem(`auth_office365_${f}`, v);
        set('email', 'kept@c.example');
        set('tenantId', 't3');
        set('clientId', 'c3');
        set('authType', 'manual');
        set('isAuthenticated', 'true');
      },
    });
    await h.set({ migrationOpen: true, selectedPstPath: PST });
    await expect.poll(() => h.testId('run-notice').textContent()).toBe(SECRET_NOT_READ);
    expect(await h.testId('signed-in-row').count()).toBe(0);
    const shown = { email: 'kept@c.example', tenantId: 't3', clientId: 'c3', clientSecret: '' };
    for (const [name, value] of Object.entries(shown)) {
      expect(await h.testId(`field-${name}`).isVisible()).toBe(true);
      expect(await h.testId(`field-${name}`).inputValue()).toBe(value);
    }
    expect(await h.testId('authenticate').isDisabled()).toBe(true);
    // The secret entered again signs in (held in memory: the keyring still fails).
    await manualSignIn(h, { clientSecret: 'cs-typed-again' });
    await h.button('Start Migration').click();
    const [req] = await h.requests('export-o365');
    expect(req).toMatchObject({ AuthEmail: 'kept@c.example', TenantId: 't3', ClientId: 'c3' });
    expect(req.ClientSecret).toBe('cs-typed-again');
    await h.double.settle();
    // Sign Out still signs out, and names the secrets it could not remove.
    await h.page.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => h.testId('run-notice').textContent()).toBe(LEFT_IN_KEYRING);
    await expect
      .poll(() => localKeys(h))
      .toEqual({
        qm_keyring_removals: JSON.stringify(['auth_office365_clientSecret', 'auth_office365_oauthToken']),
      });
    await chooseTarget(h, 'Gmail');
    await chooseTarget(h, 'Office 365');
    await expect.poll(() => h.testId('field-email').count()).toBe(1);
    expect(await h.testId('signed-in-row').count()).toBe(0);
    await h.close();
  });

  test('a secret that Sign Out could not remove goes once the keyring can be reached, and a new sign-in keeps its own', async () => {
    let reachable = false;
    const h = await migrationPage({
      commands: {
        credential_delete: ({ key }, d) => {
          if (!reachable) throw NO_STORE;
          d.credentials.delete(key);
          return null;
        },
      },
    });
    await chooseTarget(h, 'Office 365');
    const fields = { email: 'o@c.example', tenantId: 't4', clientId: 'c4', clientSecret: 'cs-left-behind' };
    await manualSignIn(h, fields);
    expect(h.double.credentials.get('auth_office365_clientSecret')).toBe('cs-left-behind');
    await h.page.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => h.testId('run-notice').textContent()).toBe(LEFT_IN_KEYRING);
    expect(h.double.credentials.get('auth_office365_clientSecret')).toBe('cs-left-behind');

    // Still unreachable: a restore leaves the list as it is.
    await chooseTarget(h, 'Gmail');
    await chooseTarget(h, 'Office 365');
    await expect.poll(() => h.testId('field-email').count()).toBe(1);
    expect(h.double.credentials.get('auth_office365_clientSecret')).toBe('cs-left-behind');

    // Reachable again: the next restore removes it, and the list goes.
    reachable = true;
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.double.credentials.size).toBe(0);
    await expect.poll(() => localKeys(h).then((k) => k.qm_keyring_removals)).toBe(undefined);

    // A sign-in after a Sign Out that left its secret keeps the new one.
    reachable = false;
    await chooseTarget(h, 'Office 365');
    await manualSignIn(h, { ...fields, clientSecret: 'cs-new' });
    await h.page.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => h.testId('run-notice').textContent()).toBe(LEFT_IN_KEYRING);
    await manualSignIn(h, { ...fields, clientSecret: 'cs-newest' });
    reachable = true;
    await chooseTarget(h, 'Gmail');
    await chooseTarget(h, 'Office 365');
    await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
    expect(h.double.credentials.get('auth_office365_clientSecret')).toBe('cs-newest');
    expect((await localKeys(h)).qm_keyring_removals).toBe(undefined);
    await h.close();
  });
});

describe('the typed password is never stored', () => {
  test('a password left in the credential store by an earlier version is neither sent nor kept', async () => {
    const h = await openRunsPage(browser, {
      engine: { 'export-gmail': () => ({}) },
      init: () => {
        localStorage.setItem('auth_gmail_email', 'old@e.example');
        localStorage.setItem('auth_gmail_authType', 'manual');
        localStorage.setItem('auth_gmail_isAuthenticated', 'true');
      },
    });
    h.double.credentials.set('auth_gmail_password', 'old-keyring-pw');
    await h.set({ migrationOpen: true, selectedPstPath: PST });
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('run-notice').textContent()).toBe(PASSWORD_NOT_KEPT);
    expect(await h.testId('signed-in-row').count()).toBe(0);
    expect(await h.testId('field-email').inputValue()).toBe('old@e.example');
    expect(await h.testId('field-password').inputValue()).toBe('');
    await manualSignIn(h, { password: 'new-typed-pw' });
    await h.button('Start Migration').click();
    const [req] = await h.requests('export-gmail');
    expect(req.AuthPassword).toBe('new-typed-pw');
    await h.page.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => h.double.credentials.size).toBe(0);
    await h.close();
  });
});

describe('Microsoft sign-in ended by the listener', () => {
  // Each row: what the provider does, how the listener ends, the text shown.
  const ENDINGS = [
    ['its own time limit passes first', { browser: 'abandon' }, (p) => p.expireListeners(), TIMEOUT],
    [
      'the user refuses in the browser',
      { browser: 'deny' },
      () => {},
      `Microsoft sign-in refused: ${DENIAL.error}: ${DENIAL.description}`,
    ],
  ];
  for (const [name, provider, end, shown] of ENDINGS) {
    test(name, async () => {
      const h = await migrationPage();
      const p = installFakeProvider(h, provider);
      await p.ready;
      await chooseTarget(h, 'Office 365');
      await h.page.getByRole('button', { name: 'Sign in with Microsoft' }).click();
      await expect.poll(() => p.authorizeUrls.length).toBe(1);
      end(p);
      await expect.poll(() => h.testId('signin-error').textContent()).toBe('⚠️ ' + shown);
      expect(await h.testId('oauth-button').isDisabled()).toBe(false);
      expect(await h.testId('signed-in-row').count()).toBe(0);
      await h.close();
    });
  }
});

describe('the run and the sign-in', () => {
  test('Sign Out during a run leaves Pause and Stop; Stop ends the run', async () => {
    const h = await migrationPage({
      engine: { 'export-gmail': async (r, ctx) => (ctx.emit('Migrating folder: Inbox'), await ctx.gate(), {}) },
    });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'run@e.example', password: 'pw-run-2' });
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('run-status').textContent()).toBe('Migrating folder: Inbox');
    await h.page.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => h.testId('field-email').count()).toBe(1);
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Pause', 'Stop']);
    await h.button('Pause').click();
    await expect.poll(() => buttons(h)).toEqual(['Save Log', 'Close', 'Stop', 'Authenticate']);
    expect(await h.button('Close').isDisabled()).toBe(false);
    await h.button('Stop').click();
    await expect.poll(() => buttons(h)).toEqual(['Save Log', 'Close', 'Authenticate']);
    expect(await h.testId('run-progress').count()).toBe(0);
    await h.close();
  });

  // Each row: what follows a finished run; the outcome line is gone after it.
  const AFTER = [
    ['a target switch', (h) => chooseTarget(h, 'Zoho')],
    ['Sign Out', (h) => h.page.getByRole('button', { name: 'Sign Out' }).click()],
  ];
  for (const [name, act] of AFTER) {
    test(`the last run's outcome line goes with ${name}`, async () => {
      const h = await migrationPage({ engine: { 'export-gmail': () => ({ success: false, error: 'auth' }) } });
      await chooseTarget(h, 'Gmail');
      await manualSignIn(h, { email: 'o@e.example', password: 'pw-out-1' });
      await h.button('Start Migration').click();
      await expect.poll(() => h.testId('run-outcome').textContent()).toBe('Migration failed: auth');
      await act(h);
      await expect.poll(() => h.testId('signed-in-row').count()).toBe(0);
      expect(await h.testId('run-outcome').count()).toBe(0);
      await chooseTarget(h, 'Gmail');
      // Back on the target of the run, signed in (after a switch) or not.
      const shown = async () => (await h.testId('field-email').count()) + (await h.testId('signed-in-row').count());
      await expect.poll(shown).toBe(1);
      expect(await h.testId('run-outcome').count()).toBe(0);
      await h.close();
    });
  }

  test('the unfinished-run row keeps its buttons to one line', async () => {
    const h = await migrationPage({ commands: { check_file_exists: () => true } });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'w@e.example', password: 'pw-wrap-1' });
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('incomplete-row').count()).toBe(1);
    const tops = await h
      .testId('incomplete-row')
      .locator('button')
      .evaluateAll((els) =>
        els.map((e) => [e.textContent, e.getClientRects().length, Math.round(e.getBoundingClientRect().height)]),
      );
    for (const [text, lines, height] of tops) {
      expect(lines, text).toBe(1);
      expect(height, text).toBeLessThan(40);
    }
    await h.close();
  });
});

describe('a paused run and its account', () => {
  test('a paused run names its account, and Resume after a switch to another account asks for it', async () => {
    const h = await migrationPage({
      engine: {
        'export-gmail': async (r, ctx) => (ctx.emit('gmail working'), await ctx.gate(), { success: true }),
        'export-zoho': async (r, ctx) => (ctx.emit('zoho working'), await ctx.gate(), { success: true }),
      },
    });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'first@gmail.example', password: 'pw-first' });
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('run-status').textContent()).toBe('gmail working');
    await h.button('Pause').click();
    await expect
      .poll(() => h.testId('run-account').textContent())
      .toBe('Paused run: migration of first.pst into Gmail as first@gmail.example');

    await chooseTarget(h, 'Zoho');
    await manualSignIn(h, { email: 'second@zoho.example', password: 'pw-second' });
    await h.button('Resume').click();
    await expect
      .poll(() => h.testId('run-notice').textContent())
      .toBe(
        'The paused migration goes into Gmail as first@gmail.example. Choose that account again to resume it, or Stop it.',
      );
    await h.page.screenshot({ path: join(artifactFolder(), 'browser-paused-run-account.png') });
    await h.double.flush();
    expect(h.double.requestsOf('export-zoho')).toEqual([]);
    expect(await buttons(h)).toEqual(['Save Log', 'Close', 'Stop', 'Resume']);

    // Back on the run's own account, Resume continues it there.
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
    await h.button('Resume').click();
    const [, again] = await h.requests('export-gmail', 2);
    expect(again.AuthEmail).toBe('first@gmail.example');
    expect(JSON.parse(again.Query).incrementalBackup).toBe(true);
    await expect.poll(() => h.testId('run-status').textContent()).toBe('gmail working');
    await h.close();
  });
});

describe('a paused run and its source', () => {
  test("Resume after another archive is selected and the options changed sends the paused run's own request", async () => {
    const h = await migrationPage({
      engine: { 'export-gmail': async (r, ctx) => (ctx.emit('gmail working'), await ctx.gate(), { success: true }) },
    });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'first@gmail.example', password: 'pw-first' });
    await h.button('Start Migration').click();
    const [first] = await h.requests('export-gmail');
    await h.button('Pause').click();
    await expect
      .poll(() => h.testId('run-account').textContent())
      .toBe('Paused run: migration of first.pst into Gmail as first@gmail.example');

    await h.set({ selectedPstPath: '/mail/other/second.pst', isCorrupt: true });
    await h.testId('migration-destination').fill('Elsewhere');
    await h.page.getByLabel('Remove duplicates').check();
    await expect
      .poll(() => h.testId('run-account').textContent())
      .toBe(
        'Paused run: migration of first.pst into Gmail as first@gmail.example. ' +
          'Resume continues it from first.pst, not from the selection now.',
      );
    await h.button('Resume').click();
    const [, again] = await h.requests('export-gmail', 2);
    const query = JSON.parse(first.Query);
    expect({ ...again, Query: JSON.parse(again.Query) }).toEqual({
      ...first,
      Query: { ...query, incrementalBackup: true },
    });
    expect(again.PstPath).toBe(PST);
    await h.close();
  });
});

describe('a Thunderbird listing that fails', () => {
  const PROFILES = [{ name: 'default', path: '/p/a1.default' }];
  test('an engine that dies while the profiles are listed is asked again, and never read as no profiles', async () => {
    let asked = 0;
    const h = await migrationPage({
      engine: {
        'list-thunderbird-profiles': () => {
          asked += 1;
          if (asked === 1) throw 'Sidecar terminated unexpectedly';
          return { profiles: PROFILES };
        },
      },
    });
    await chooseTarget(h, 'Thunderbird');
    await h.requests('list-thunderbird-profiles', 2);
    await expect.poll(() => h.testId('thunderbird-profile').inputValue()).toBe(PROFILES[0].path);
    expect(await h.testId('no-profiles').count()).toBe(0);
    await h.close();
  });

  test('a listing that keeps failing says so and can be asked again', async () => {
    let fail = true;
    const h = await migrationPage({
      engine: {
        'list-thunderbird-profiles': () => {
          if (fail) throw 'Sidecar terminated unexpectedly';
          return { profiles: PROFILES };
        },
      },
    });
    await chooseTarget(h, 'Thunderbird');
    await expect
      .poll(() => h.testId('profiles-failed').textContent())
      .toContain('The Thunderbird profiles could not be listed.');
    expect(await h.testId('no-profiles').count()).toBe(0);
    fail = false;
    await h.button('Try Again').click();
    await expect.poll(() => h.testId('thunderbird-profile').inputValue()).toBe(PROFILES[0].path);
    await h.close();
  });
});

describe('what the dialog says stays whole and true', () => {
  test('the unfinished-run warning is never cut, also in a wider font', async () => {
    const h = await migrationPage({ commands: { check_file_exists: () => true } });
    // A font as wide as the desktop's, where the text did not fit.
    await h.page.addStyleTag({ content: '[data-testid=incomplete-row] > span:first-child { letter-spacing: 3px; }' });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, { email: 'w@e.example', password: 'pw-wide-1' });
    await h.button('Start Migration').click();
    const text = h.testId('incomplete-row').locator('> span').first();
    await expect.poll(() => text.count()).toBe(1);
    expect(await text.textContent()).toBe('Incomplete migration detected!');
    expect(await text.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await h.close();
  });

  test('a 150-character address leaves Sign Out inside the row', async () => {
    const h = await migrationPage();
    await chooseTarget(h, 'Gmail');
    const email = 'a'.repeat(138) + '@gmail.example';
    await manualSignIn(h, { email, password: 'pw-long' });
    const row = await h.testId('signed-in-row').boundingBox();
    const out = await h.page.getByRole('button', { name: 'Sign Out' }).boundingBox();
    expect(out.x + out.width).toBeLessThanOrEqual(row.x + row.width);
    expect(await h.testId('signed-in-row').locator('[title]').getAttribute('title')).toBe(`Authenticated as ${email}`);
    await h.close();
  });

  test("a refused Google sign-in is logged as Google's", async () => {
    const h = await migrationPage();
    const p = installFakeProvider(h, { browser: 'deny' });
    await p.ready;
    await chooseTarget(h, 'Gmail');
    await h.page.getByRole('button', { name: 'Sign in with Google' }).click();
    await expect
      .poll(() => h.consoleLines.some((l) => l.includes(`Google sign-in refused: ${DENIAL.error}`)))
      .toBe(true);
    expect(h.consoleLines.some((l) => l.includes('Microsoft sign-in refused'))).toBe(false);
    await h.close();
  });

  test('a manual sign-in across a switch away and back names its address', async () => {
    const h = await migrationPage();
    await chooseTarget(h, 'IMAP Server');
    await fill(h, { serverName: 'mail.example.org', email: 'me@example.org', password: 'ipw-switch' });
    await h.testId('authenticate').click();
    await chooseTarget(h, 'Gmail');
    await chooseTarget(h, 'IMAP Server');
    await expect.poll(() => h.testId('signed-in-row').count()).toBe(1);
    expect(await h.testId('signed-in-row').textContent()).toContain('Authenticated as me@example.org');
    await h.close();
  });
});

describe("a secret typed for one target reaches no other target's request", () => {
  const GMAIL = { email: 'first@gmail.com', password: 'pw-one-secret' };
  const ZOHO = { email: 'second@zoho.com', password: 'pw-two-secret' };
  // Each row: the target chosen after Gmail and then Zoho were signed in
  // manually, and either the request it sends or the secret fields its form
  // shows empty (with the address).
  const NEXT = [
    ['Gmail', { command: 'export-gmail', sent: GMAIL }],
    ['Zoho', { command: 'export-zoho', sent: ZOHO }],
    ['Hostinger', { empty: ['email', 'password'] }],
    ['IMAP Server', { empty: ['email', 'password'] }],
    ['Office 365', { empty: ['email', 'clientSecret'] }],
  ];
  for (const [target, expected] of NEXT) {
    test(`${target} after Gmail and Zoho`, async () => {
      const h = await migrationPage({ engine: { 'export-gmail': () => ({}), 'export-zoho': () => ({}) } });
      await chooseTarget(h, 'Gmail');
      await manualSignIn(h, GMAIL);
      await chooseTarget(h, 'Zoho');
      await manualSignIn(h, ZOHO);
      if (target === 'Zoho') await chooseTarget(h, 'Gmail');
      await chooseTarget(h, target);
      if (expected.sent) {
        await expect.poll(() => h.testId('signed-in-row').textContent()).toContain(expected.sent.email);
        await h.button('Start Migration').click();
        const [req] = await h.requests(expected.command);
        expect([req.AuthEmail, req.AuthPassword]).toEqual([expected.sent.email, expected.sent.password]);
      } else {
        await expect.poll(() => h.testId('field-email').count()).toBe(1);
        for (const name of expected.empty) expect(await h.testId(`field-${name}`).inputValue(), name).toBe('');
      }
      await h.close();
    });
  }

  test("a paused Gmail run resumes with Gmail's own password after a Zoho sign-in", async () => {
    const h = await migrationPage({
      engine: { 'export-gmail': async (r, ctx) => (ctx.emit('gmail working'), await ctx.gate(), { success: true }) },
    });
    await chooseTarget(h, 'Gmail');
    await manualSignIn(h, GMAIL);
    await h.button('Start Migration').click();
    await expect.poll(() => h.testId('run-status').textContent()).toBe('gmail working');
    await h.button('Pause').click();
    await chooseTarget(h, 'Zoho');
    await manualSignIn(h, ZOHO);
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('signed-in-row').textContent()).toContain('Authenticated as first@gmail.com');
    await h.button('Resume').click();
    const [, again] = await h.requests('export-gmail', 2);
    expect([again.AuthEmail, again.AuthPassword]).toEqual([GMAIL.email, GMAIL.password]);
    await h.close();
  });

  test('a stored manual sign-in asks for its own password, not the one typed for another target', async () => {
    const h = await openRunsPage(browser, {
      engine: { 'export-gmail': () => ({}), 'export-zoho': () => ({}) },
      init: () => {
        localStorage.setItem('auth_gmail_email', 'first@gmail.com');
        localStorage.setItem('auth_gmail_authType', 'manual');
        localStorage.setItem('auth_gmail_isAuthenticated', 'true');
      },
    });
    await h.set({ migrationOpen: true, selectedPstPath: PST, pstFolders: FOLDERS, settings: WITH_CLIENT_IDS });
    await chooseTarget(h, 'Zoho');
    await manualSignIn(h, ZOHO);
    await chooseTarget(h, 'Gmail');
    await expect.poll(() => h.testId('run-notice').allTextContents()).toEqual([PASSWORD_NOT_KEPT]);
    expect(await h.testId('signed-in-row').count()).toBe(0);
    expect(await h.testId('field-password').inputValue()).toBe('');
    await h.close();
  });
});

describe('every failed browser sign-in says why', () => {
  const HELD = (port) => `Cannot bind 127.0.0.1:${port}: Address already in use`;
  const NO_BROWSER = 'No application is registered for https addresses';
  const UNRESOLVED = 'Could not resolve host: login.microsoftonline.com';
  // Each row: target, button, how the provider fails, the line shown, and
  // whether the browser was opened before the failure.
  const FAILURES = [
    ['Gmail', 'Sign in with Google', { bindError: HELD(14321) }, `Google sign-in failed: ${HELD(14321)}`, false],
    ['Gmail', 'Sign in with Google', { openError: NO_BROWSER }, `Could not open the browser: ${NO_BROWSER}`, true],
    ['Gmail', 'Sign in with Google', { tokenUnreachable: true }, 'Google sign-in failed: Failed to fetch', true],
    [
      'Gmail',
      'Sign in with Google',
      { tokenAnswer: { error: 'invalid_grant', error_description: 'Malformed auth code.' } },
      'Malformed auth code.',
      true,
    ],
    [
      'Office 365',
      'Sign in with Microsoft',
      { bindError: HELD(14322) },
      `Microsoft sign-in failed: ${HELD(14322)}`,
      false,
    ],
    [
      'Office 365',
      'Sign in with Microsoft',
      { openError: NO_BROWSER },
      `Could not open the browser: ${NO_BROWSER}`,
      true,
    ],
    [
      'Office 365',
      'Sign in with Microsoft',
      { exchangeError: UNRESOLVED },
      `Microsoft sign-in failed: ${UNRESOLVED}`,
      true,
    ],
  ];
  for (const [target, button, provider, shown, opened] of FAILURES) {
    test(`${target}: ${shown}`, async () => {
      const h = await migrationPage();
      const p = installFakeProvider(h, provider);
      await p.ready;
      await chooseTarget(h, target);
      await h.page.getByRole('button', { name: button }).click();
      await expect.poll(() => h.testId('signin-error').count()).toBe(1);
      expect(await h.testId('signin-error').textContent()).toBe('⚠️ ' + shown);
      expect(p.authorizeUrls.length).toBe(opened ? 1 : 0);
      expect(await h.testId('oauth-button').isDisabled()).toBe(false);
      expect(await h.testId('signed-in-row').count()).toBe(0);
      // The failure is that target's: another target does not show it.
      await chooseTarget(h, target === 'Gmail' ? 'Office 365' : 'Gmail');
      await expect.poll(() => h.testId('oauth-button').count()).toBe(1);
      expect(await h.testId('signin-error').count()).toBe(0);
      await h.close();
    });
  }
});

describe('Sign Out empties the secret fields', () => {
  // Each row: target, the manual sign-in, the fields still shown after Sign
  // Out, and what is typed afterwards (Authenticate stays disabled).
  const ROWS = [
    [
      'Office 365',
      { email: 'o@c.example', tenantId: 't-9', clientId: 'c-9', clientSecret: 'cs-out-9' },
      { tenantId: 't-9', clientId: 'c-9' },
    ],
    ['Gmail', { email: 'g@e.example', password: 'pw-out-g' }, {}],
    ['Zoho', { email: 'z@e.example', password: 'pw-out-z' }, {}],
    ['Hostinger', { serverName: 'imap.hostinger.com', email: 'h@e.example', password: 'pw-out-h' }, {}],
    ['IMAP Server', { serverName: 'mail.example.org', email: 'i@e.example', password: 'pw-out-i' }, {}],
  ];
  for (const [target, fields, kept] of ROWS) {
    test(target, async () => {
      const h = await migrationPage();
      await chooseTarget(h, target);
      await manualSignIn(h, fields);
      await h.page.getByRole('button', { name: 'Sign Out' }).click();
      await expect.poll(() => h.testId('field-email').count()).toBe(1);
      for (const name of ['password', 'clientSecret']) {
        if (await h.testId(`field-${name}`).count()) {
          expect(await h.testId(`field-${name}`).inputValue(), name).toBe('');
        }
      }
      for (const [name, value] of Object.entries(kept)) {
        expect(await h.testId(`field-${name}`).inputValue(), name).toBe(value);
      }
      await fill(h, { email: fields.email });
      expect(await h.testId('authenticate').isDisabled()).toBe(true);
      await h.close();
    });
  }
});
