// A stand-in for the sign-in providers as the page meets them through the
// bridge double: the loopback listener (start_oauth_server), the browser
// (opener|open_url, which "signs in" and redirects with the state), the
// Microsoft token exchange and the profile lookups, and Google's token
// endpoint through page.route. The token endpoints check the PKCE verifier
// against the challenge of the authorize address.
//
// The listener rejects as the program's does (desktop/core/signin): a
// refused sign-in with "Authorization failed: <error>: <description>", the
// end of its own time limit with the text below (p.expireListeners()). A
// sign-in left in the browser ('abandon') can be finished late
// (p.signInLate()).
//
// Failures, as the program's commands give them (a bare text): bindError
// (the listener cannot bind), openError (no browser opens), exchangeError
// (the Microsoft token exchange fails); tokenUnreachable makes Google's
// token endpoint unreachable.
import { createHash } from 'node:crypto';

export const listenerTimeoutText = (port) =>
  `No sign-in redirect arrived within 180 s; the listener on port ${port} has stopped`;
export const DENIAL = { error: 'access_denied', description: 'The user declined to consent.' };

const b64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

export function installFakeProvider(h, options = {}) {
  const log = [];
  const p = {
    log,
    authorizeUrls: [],
    listeners: [],
    tokenRequests: [],
    token: options.token || 'at-' + Math.random().toString(36).slice(2, 12) + '-secret',
    expiresIn: options.expiresIn ?? 3600,
    profile: options.profile || {
      google: { email: 'user@gmail.example' },
      office365: { userPrincipalName: 'user@contoso.example' },
    },
    browser: options.browser || 'sign-in', // 'sign-in' | 'abandon' | 'deny'
    tokenAnswer: options.tokenAnswer,
  };
  let waiting = new Map(); // port -> resolve
  const challenges = new Map(); // state -> challenge
  const codes = new Map(); // code -> challenge

  h.double.command('start_oauth_server', ({ port, state }) => {
    log.push('listen');
    p.listeners.push({ port, state });
    if (options.bindError) throw options.bindError;
    return new Promise((resolve, reject) => waiting.set(port, { resolve, reject, state }));
  });
  const opened = []; // { port, state } of every authorize page opened
  h.double.command('opener|open_url', ({ url }) => {
    log.push('browser');
    p.authorizeUrls.push(url);
    if (options.openError) throw options.openError;
    const u = new URL(url);
    const state = u.searchParams.get('state');
    const port = Number(new URL(decodeURIComponent(u.searchParams.get('redirect_uri'))).port);
    challenges.set(state, u.searchParams.get('code_challenge'));
    opened.push({ port, state });
    if (p.browser === 'abandon') return null;
    setTimeout(() => redirect(port, state), 20);
    return null;
  });
  const redirect = (port, state) => {
    const w = waiting.get(port);
    if (!w) return;
    waiting.delete(port);
    if (w.state !== state) return; // the listener ignores a redirect of another state
    if (p.browser === 'deny') {
      w.reject(`Authorization failed: ${DENIAL.error}: ${DENIAL.description}`);
      return;
    }
    const code = 'code-' + state.slice(0, 8);
    codes.set(code, challenges.get(state));
    w.resolve(code);
  };
  // The user finishes, late, every sign-in left in the browser.
  p.signInLate = () => {
    for (const { port, state } of opened) redirect(port, state);
  };
  const tokenFor = (code, verifier) => {
    p.tokenRequests.push({ code, verifier });
    if (p.tokenAnswer) return p.tokenAnswer;
    const challenge = codes.get(code);
    if (!challenge || b64url(createHash('sha256').update(verifier).digest()) !== challenge) {
      return { error: 'invalid_grant', error_description: 'PKCE verification failed' };
    }
    return { access_token: p.token, expires_in: p.expiresIn, refresh_token: 'rt-never-used' };
  };
  h.double.command('exchange_oauth_token', (args) => {
    p.msExchange = args;
    if (options.exchangeError) throw options.exchangeError;
    return JSON.stringify(tokenFor(args.code, args.codeVerifier));
  });
  h.double.command('fetch_user_email', ({ provider, token }) => {
    if (token !== p.token) return JSON.stringify({ error: 'invalid token' });
    return JSON.stringify(provider === 'google' ? p.profile.google : p.profile.office365);
  });
  const ready = h.page.route('https://oauth2.googleapis.com/token', async (route) => {
    if (options.tokenUnreachable) {
      await route.abort('addressunreachable');
      return;
    }
    const form = new URLSearchParams(route.request().postData());
    p.googleForm = [...form.keys()];
    const answer = tokenFor(form.get('code'), form.get('code_verifier'));
    await route.fulfill({
      status: answer.access_token ? 200 : 400,
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*' },
      body: JSON.stringify(answer),
    });
  });
  p.ready = ready;
  // The listeners' own time limit passes.
  p.expireListeners = () => {
    for (const [port, w] of waiting) w.reject(listenerTimeoutText(port));
    waiting = new Map();
  };
  return p;
}
