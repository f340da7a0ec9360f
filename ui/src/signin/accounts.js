// The stored sign-in of each migration target: auth_<target>_<field> in
// local storage, the secrets (access token, client secret, typed password)
// in the platform's credential store only.
import { deleteCredential, getCredential, setCredential } from '../platform/index.js';
import { readSignIn, removeSignIn, storageKey, writeSignInField } from '../platform/signin-storage.js';

// Kept beside the eleven fields: the typed password of a manual sign-in
// (credential store) and when an OAuth access token stops being valid
// (local storage, milliseconds since 1970).
// The profile chosen for a Thunderbird sign-in is kept in local storage too.
const PASSWORD = 'password';
const EXPIRES = 'tokenExpiresAt';
const PROFILE = 'profilePath';

export const DEFAULT_SIGN_IN = Object.freeze({
  email: '',
  tenantId: '',
  clientId: '',
  clientSecret: '',
  serverName: '',
  serverPort: '993',
  encryption: 'SSL/TLS',
  region: '.com',
  authType: 'direct',
  oauthToken: '',
  isAuthenticated: false,
  tokenExpiresAt: null,
});

// The stored fields of `target` over the defaults; `password` only when one
// is stored (a restore leaves the typed password alone otherwise).
export async function restoreAccountSignIn(target) {
  const stored = await readSignIn(target);
  const out = {};
  for (const [field, def] of Object.entries(DEFAULT_SIGN_IN)) {
    if (field === 'isAuthenticated') out[field] = stored[field] === 'true';
    else if (field === EXPIRES) {
      const v = Number(window.localStorage.getItem(storageKey(target, EXPIRES)));
      out[field] = Number.isFinite(v) && v > 0 ? v : null;
    } else out[field] = typeof stored[field] === 'string' ? stored[field] : def;
  }
  try {
    const pw = await getCredential(storageKey(target, PASSWORD));
    if (typeof pw === 'string') out.password = pw;
  } catch (e) {
    console.log('Failed to read the stored password');
  }
  const profile = window.localStorage.getItem(storageKey(target, PROFILE));
  if (profile) out.profilePath = profile;
  return out;
}

// Writes `entries` ([field, value] pairs, in order) for `target`.
export async function writeEntries(target, entries) {
  for (const [field, value] of entries) {
    if (field === PASSWORD) await setCredential(storageKey(target, PASSWORD), String(value));
    else if (field === EXPIRES) {
      if (value) window.localStorage.setItem(storageKey(target, EXPIRES), String(value));
      else window.localStorage.removeItem(storageKey(target, EXPIRES));
    } else if (field === PROFILE) window.localStorage.setItem(storageKey(target, PROFILE), String(value));
    else await writeSignInField(target, field, value);
  }
}

// Removes every stored value of `target` from both stores.
export async function forgetAccountSignIn(target) {
  window.localStorage.removeItem(storageKey(target, EXPIRES));
  window.localStorage.removeItem(storageKey(target, PROFILE));
  await removeSignIn(target);
  await deleteCredential(storageKey(target, PASSWORD));
}

// What a manual sign-in writes for each target, in order.
export function manualEntries(target, s) {
  const tail = [
    ['authType', 'manual'],
    ['isAuthenticated', 'true'],
  ];
  switch (target) {
    case 'office365':
      return [
        ['email', s.email],
        ['tenantId', s.tenantId],
        ['clientId', s.clientId],
        ['clientSecret', s.clientSecret],
        ...tail,
      ];
    case 'hostinger':
      return [
        ['email', s.email],
        ['serverName', s.serverName],
        ['serverPort', s.serverPort],
        ...tail,
        [PASSWORD, s.password],
      ];
    case 'imap':
      return [
        ['email', s.email],
        ['serverName', s.serverName],
        ['serverPort', s.serverPort],
        ['encryption', s.encryption],
        ...tail,
        [PASSWORD, s.password],
      ];
    case 'zoho':
      return [['email', s.email], ['region', s.region], ...tail, [PASSWORD, s.password]];
    case 'thunderbird':
      return [['email', s.email], [PROFILE, s.profilePath], ...tail];
    default:
      return [['email', s.email], ...tail, [PASSWORD, s.password]];
  }
}

// True when the fields that the target's manual sign-in needs are filled.
export function canAuthenticate(target, s, profilePath) {
  const has = (v) => typeof v === 'string' && v !== '';
  switch (target) {
    case 'gmail':
    case 'zoho':
      return has(s.email) && has(s.password);
    case 'office365':
      return has(s.email) && has(s.tenantId) && has(s.clientId) && has(s.clientSecret);
    case 'hostinger':
      return has(s.serverName) && has(s.email) && has(s.password);
    case 'imap':
      return has(s.serverName) && has(s.serverPort) && has(s.email) && has(s.password);
    case 'thunderbird':
      return has(profilePath);
    default:
      return false;
  }
}

export const tokenExpired = (s, now = Date.now()) =>
  s.authType !== 'manual' && typeof s.tokenExpiresAt === 'number' && now >= s.tokenExpiresAt;
