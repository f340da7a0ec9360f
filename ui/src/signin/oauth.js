// The two OAuth 2.0 sign-ins in the system browser: Google (target
// "gmail", port 14321) and the Microsoft identity platform (target
// "office365", port 14322), both with PKCE (S256) and a random `state`.
//
// The loopback listener is started first, with the state it must see in the
// redirect; the browser opens only once the listener has had the time to
// bind (a port that cannot be bound fails the sign-in before any browser
// opens). Both flows give up after SIGN_IN_LIMIT_MS, as the listener does:
// whichever of the two limits passes first, the sign-in ends as timed out.
// A sign-in can be cancelled through deps.signal (an AbortSignal): it stops
// waiting at once and goes no further; its listener ends when the next
// sign-in on its port takes the port over, or by its own limit.
// A sign-in that fails says why (failureText); a cancelled one says nothing.
import { exchangeOAuthToken, fetchUserEmail, listenerFailure, openUrl, startOAuthListener } from '../platform/index.js';
import { makePkce, randomText } from './pkce.js';

export const SIGN_IN_LIMIT_MS = 180_000;
export const BIND_GRACE_MS = 300;
export const GOOGLE_PORT = 14321;
export const MICROSOFT_PORT = 14322;
export const TIMEOUT_TEXT = 'OAuth timeout: browser login took too long. Please try again.';
export const MS_NO_TOKEN_TEXT = 'Microsoft auth failed — no access token received.';
export const GOOGLE_NO_TOKEN_TEXT = 'Google auth failed — no access token received.';
// What a refusal in the browser is logged or shown as, by provider.
export const refusedPrefix = (provider) => `${provider} sign-in refused: `;
export const CANCELLED_TEXT = 'Sign-in cancelled';

// Why a build cannot offer the browser sign-in of `target` ("gmail" or
// "office365"): a client registration it was built without; null when it can.
export function oauthUnavailable(target, settings) {
  if (target === 'gmail') {
    if (!settings.google_client_id) {
      return 'This build has no Google client id: sign in manually with an app password.';
    }
    if (!settings.google_client_secret) {
      return 'This build has no Google client secret: sign in manually with an app password.';
    }
    return null;
  }
  if (target === 'office365' && !settings.microsoft_client_id) {
    return 'This build has no Microsoft client id: sign in manually with the tenant ID, client ID and client secret.';
  }
  return null;
}

const defaultDeps = {
  startListener: startOAuthListener,
  exchangeToken: exchangeOAuthToken,
  fetchUserEmail,
  openUrl,
  fetch: (...a) => window.fetch(...a),
  limitMs: SIGN_IN_LIMIT_MS,
  graceMs: BIND_GRACE_MS,
  now: () => Date.now(),
};

export function googleAuthorizeUrl(settings, challenge, state) {
  const params = [
    ['client_id', settings.google_client_id],
    ['redirect_uri', `http://127.0.0.1:${GOOGLE_PORT}`],
    ['response_type', 'code'],
    ['scope', `email profile ${settings.google_mail_scope}`],
    ['access_type', 'offline'],
    ['prompt', 'consent'],
    ['code_challenge', challenge],
    ['code_challenge_method', 'S256'],
    ['state', state],
  ];
  return `https://${settings.google_authorize_host}/o/oauth2/v2/auth?` + params.map(([k, v]) => `${k}=${v}`).join('&');
}

export function microsoftAuthorizeUrl(settings, challenge, state) {
  const params = [
    ['client_id', settings.microsoft_client_id],
    ['response_type', 'code'],
    ['redirect_uri', encodeURIComponent(`http://127.0.0.1:${MICROSOFT_PORT}`)],
    ['response_mode', 'query'],
    ['scope', 'user.read%20mail.readwrite%20offline_access'],
    ['code_challenge', challenge],
    ['code_challenge_method', 'S256'],
    ['state', state],
  ];
  return (
    `https://${settings.microsoft_identity_host}/common/oauth2/v2.0/authorize?` +
    params.map(([k, v]) => `${k}=${v}`).join('&')
  );
}

class BrowserOpenError extends Error {}
class RefusedError extends Error {}
class TimeoutError extends Error {}
class CancelledError extends Error {}

// What the dialog says of a failed sign-in with `provider`: the time-out
// and a refusal as they stand, a browser that could not be opened, else the
// cause (a command's bare text, a failed request, an answer that is not
// JSON) after the provider's name.
function failureText(provider, e) {
  if (e instanceof TimeoutError || e instanceof RefusedError) return e.message;
  if (e instanceof BrowserOpenError) return `Could not open the browser: ${e.message}`;
  return `${provider} sign-in failed: ${e instanceof Error ? e.message : String(e)}`;
}

// Logs a failed sign-in as before and resolves with what the dialog says.
function failed(provider, e) {
  if (e instanceof BrowserOpenError) console.log('Device code fetch error:', e.message);
  else console.log('OAuth loopback server failed', e instanceof Error ? e.message : String(e));
  return { ok: false, errorText: failureText(provider, e) };
}

// Rejects with a CancelledError once `signal` is aborted; never settles
// without a signal.
function whenCancelled(signal) {
  return new Promise((_, reject) => {
    if (!signal) return;
    if (signal.aborted) reject(new CancelledError(CANCELLED_TEXT));
    else signal.addEventListener('abort', () => reject(new CancelledError(CANCELLED_TEXT)), { once: true });
  });
}

// Throws a CancelledError when the sign-in has been cancelled.
function goOn(deps) {
  if (deps.signal && deps.signal.aborted) throw new CancelledError(CANCELLED_TEXT);
}

// The listener's rejection as the sign-in reads it: its own time limit is
// the time-out, a refusal in the browser a RefusedError; any other text
// stays the command's bare text.
function listenerError(e, provider) {
  const f = listenerFailure(e);
  if (f.kind === 'timeout') return new TimeoutError(TIMEOUT_TEXT);
  if (f.kind === 'refused') return new RefusedError(refusedPrefix(provider) + f.reason);
  return e;
}

// Starts the listener for `state` on `port`, then opens `url` (a sign-in
// with `provider`); resolves with
// the authorization code, rejects with the command's text, a
// BrowserOpenError, a RefusedError or the time-out Error.
async function codeFromBrowser(provider, port, state, url, deps) {
  let early = null;
  const listening = Promise.resolve(deps.startListener(port, state)).catch((e) => {
    throw listenerError(e, provider);
  });
  listening.catch((e) => {
    early = early || { error: e };
  });
  const cancelled = whenCancelled(deps.signal);
  cancelled.catch(() => {});
  await Promise.race([new Promise((r) => setTimeout(r, deps.graceMs)), cancelled]);
  if (early) throw early.error;
  try {
    await deps.openUrl(url);
  } catch (e) {
    throw new BrowserOpenError(String(e));
  }
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(TIMEOUT_TEXT)), deps.limitMs);
  });
  try {
    return await Promise.race([listening, limit, cancelled]);
  } finally {
    clearTimeout(timer);
  }
}

const expiryOf = (answer, deps) =>
  typeof answer.expires_in === 'number' && answer.expires_in > 0 ? deps.now() + answer.expires_in * 1000 : null;

// What a token answer without a token says, without anything secret.
const errorPart = (a) => ({ error: a && a.error, error_description: a && a.error_description });

// Resolves with { ok: true, token, email, expiresAt }, { ok: false,
// errorText } or, once cancelled, { ok: false, cancelled: true }.
export async function googleSignIn(settings, depsIn = {}) {
  const deps = { ...defaultDeps, ...depsIn };
  const redirectUri = `http://127.0.0.1:${GOOGLE_PORT}`;
  try {
    const { verifier, challenge } = await makePkce();
    const state = randomText(32);
    const code = await codeFromBrowser(
      'Google',
      GOOGLE_PORT,
      state,
      googleAuthorizeUrl(settings, challenge, state),
      deps,
    );
    goOn(deps);
    const body = new URLSearchParams([
      ['client_id', settings.google_client_id],
      ['client_secret', settings.google_client_secret],
      ['code', code],
      ['redirect_uri', redirectUri],
      ['grant_type', 'authorization_code'],
      ['code_verifier', verifier],
    ]);
    const res = await deps.fetch(`https://${settings.google_token_host}/token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
    });
    const answer = JSON.parse(await res.text());
    goOn(deps);
    if (!answer || typeof answer.access_token !== 'string' || answer.access_token === '') {
      console.log('No access token in response', errorPart(answer));
      const t = (answer && (answer.error_description || answer.error)) || GOOGLE_NO_TOKEN_TEXT;
      return { ok: false, errorText: String(t) };
    }
    const token = answer.access_token;
    let email = null;
    try {
      const profile = JSON.parse(await deps.fetchUserEmail('google', token));
      if (profile && typeof profile.email === 'string' && profile.email !== '') email = profile.email;
    } catch (e) {
      console.log('Failed to fetch user info:', String(e));
    }
    return { ok: true, token, email, expiresAt: expiryOf(answer, deps) };
  } catch (e) {
    if (e instanceof CancelledError) return { ok: false, cancelled: true };
    return failed('Google', e);
  }
}

// Resolves with { ok: true, token, email, expiresAt } (email: the address
// found, else `typedEmail`), { ok: false, errorText } or, once cancelled,
// { ok: false, cancelled: true }.
export async function microsoftSignIn(settings, typedEmail, depsIn = {}) {
  const deps = { ...defaultDeps, ...depsIn };
  const redirectUri = `http://127.0.0.1:${MICROSOFT_PORT}`;
  const clientId = settings.microsoft_client_id;
  let pkce;
  let state;
  try {
    pkce = await makePkce();
    state = randomText(32);
  } catch (e) {
    console.log('Device code fetch error:', String(e));
    return { ok: false, errorText: failureText('Microsoft', e) };
  }
  try {
    const url = microsoftAuthorizeUrl(settings, pkce.challenge, state);
    const code = await codeFromBrowser('Microsoft', MICROSOFT_PORT, state, url, deps);
    goOn(deps);
    const text = await deps.exchangeToken({
      url: `https://${settings.microsoft_identity_host}/common/oauth2/v2.0/token`,
      clientId,
      codeVerifier: pkce.verifier,
      code,
      redirectUri,
    });
    const answer = JSON.parse(text);
    goOn(deps);
    if (!answer || typeof answer.access_token !== 'string' || answer.access_token === '') {
      console.log('No access token in response', errorPart(answer));
      const t = (answer && (answer.error_description || answer.error)) || MS_NO_TOKEN_TEXT;
      return { ok: false, errorText: String(t) };
    }
    const token = answer.access_token;
    let email = typedEmail;
    try {
      const profile = JSON.parse(await deps.fetchUserEmail('office365', token));
      const found =
        (profile && typeof profile.userPrincipalName === 'string' && profile.userPrincipalName) ||
        (profile && typeof profile.mail === 'string' && profile.mail) ||
        '';
      if (found) email = found;
    } catch (e) {
      console.log('Failed to fetch user info:', String(e));
    }
    return { ok: true, token, email, expiresAt: expiryOf(answer, deps) };
  } catch (e) {
    if (e instanceof CancelledError) return { ok: false, cancelled: true, errorText: '' };
    return failed('Microsoft', e);
  }
}
