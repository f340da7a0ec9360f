// The stored sign-in of each migration target: auth_<target>_<field> in
// local storage, the two secrets (access token, client secret) in the
// platform's credential store. The typed password is never stored.
//
// A sign-in whose secret the credential store cannot keep still serves
// until the program quits: it is held in memory for its target, the stored
// settings stay as they were before the attempt, the cause goes to the
// console and the dialog says so. A secret that Sign Out could not remove
// is named (never its value) in local storage and removed at the next
// restore that reaches the credential store.
import { deleteCredential } from '../platform/index.js';
import { SECRET_FIELDS, readSignIn, removeSignIn, storageKey, writeSignInField } from '../platform/signin-storage.js';

// Kept beside the eleven fields, in local storage: when an OAuth access
// token stops being valid (milliseconds since 1970) and the profile chosen
// for a Thunderbird sign-in.
const EXPIRES = 'tokenExpiresAt';
const PROFILE = 'profilePath';
// Where an earlier version kept the typed password in the credential store;
// Sign Out removes what may be left there.
const OLD_PASSWORD = 'password';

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

// Sign-ins that could not be stored, by target, for the life of the page.
const held = new Map();

// The credential keys that a Sign Out left in the credential store.
const LEFT = 'qm_keyring_removals';

function leftKeys() {
  try {
    const v = JSON.parse(window.localStorage.getItem(LEFT));
    return Array.isArray(v) ? v.filter((k) => typeof k === 'string') : [];
  } catch (e) {
    return [];
  }
}

// Changes the list of left keys: `add` joins it, `drop` leaves it.
function changeLeft(add, drop) {
  const keys = [...new Set([...leftKeys().filter((k) => !drop.includes(k)), ...add])];
  if (keys.length > 0) window.localStorage.setItem(LEFT, JSON.stringify(keys));
  else window.localStorage.removeItem(LEFT);
}

const secretKeys = (target) => Array.from(SECRET_FIELDS, (f) => storageKey(target, f));

// Removes what earlier Sign Outs left in the credential store, where it can
// now be reached.
async function removeLeftSecrets() {
  const removed = [];
  for (const key of leftKeys()) {
    try {
      await deleteCredential(key);
      removed.push(key);
    } catch (e) {
      console.log('The keyring still cannot be reached to remove a signed-out secret:', String(e));
    }
  }
  if (removed.length > 0) changeLeft([], removed);
}

// The fields that a restore of `entries` gives, over the defaults.
function fieldsOf(entries) {
  const out = { ...DEFAULT_SIGN_IN };
  for (const [field, value] of entries) {
    if (field === 'isAuthenticated') out.isAuthenticated = value === 'true';
    else if (field === EXPIRES) out[EXPIRES] = typeof value === 'number' && value > 0 ? value : null;
    else out[field] = value == null ? '' : String(value);
  }
  return out;
}

// The stored fields of `target` over the defaults (a sign-in held in memory
// first). A secret that cannot be read is left empty; the other fields are
// restored all the same.
export async function restoreAccountSignIn(target) {
  await removeLeftSecrets();
  if (held.has(target)) return { ...held.get(target) };
  const stored = await readSignIn(target, (field, e) => console.log(`Failed to read the stored ${field}:`, String(e)));
  const out = {};
  for (const [field, def] of Object.entries(DEFAULT_SIGN_IN)) {
    if (field === 'isAuthenticated') out[field] = stored[field] === 'true';
    else if (field === EXPIRES) {
      const v = Number(window.localStorage.getItem(storageKey(target, EXPIRES)));
      out[field] = Number.isFinite(v) && v > 0 ? v : null;
    } else out[field] = typeof stored[field] === 'string' ? stored[field] : def;
  }
  const profile = window.localStorage.getItem(storageKey(target, PROFILE));
  if (profile) out.profilePath = profile;
  return out;
}

function writeLocal(target, field, value) {
  const key = storageKey(target, field);
  if (field === EXPIRES && !value) window.localStorage.removeItem(key);
  else window.localStorage.setItem(key, String(value));
}

// Writes `entries` ([field, value] pairs) for `target`, all or nothing: the
// secrets first, then the other entries in their order. Rejects with the
// store's error, the stored settings as they were.
export async function writeEntries(target, entries) {
  const secrets = entries.filter(([f]) => SECRET_FIELDS.has(f));
  const rest = entries.filter(([f]) => !SECRET_FIELDS.has(f));
  const written = [];
  try {
    for (const [field, value] of secrets) {
      await writeSignInField(target, field, value);
      written.push(field);
    }
  } catch (e) {
    for (const field of written) await deleteCredential(storageKey(target, field)).catch(() => {});
    throw e;
  }
  const before = rest.map(([field]) => [field, window.localStorage.getItem(storageKey(target, field))]);
  try {
    for (const [field, value] of rest) {
      if (field === EXPIRES || field === PROFILE) writeLocal(target, field, value);
      else await writeSignInField(target, field, value);
    }
  } catch (e) {
    for (const [field, old] of before) {
      const key = storageKey(target, field);
      if (old === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, old);
    }
    for (const field of written) await deleteCredential(storageKey(target, field)).catch(() => {});
    throw e;
  }
}

// Stores a completed sign-in of `target`. When it cannot be stored, the
// sign-in is held in memory until the program quits and the cause goes to
// the console. Resolves with whether it was stored; never rejects.
export async function keepSignIn(target, entries) {
  try {
    await writeEntries(target, entries);
    held.delete(target);
    // What the new sign-in stored is no leftover of an earlier one.
    changeLeft([], secretKeys(target));
    return true;
  } catch (e) {
    console.log('The sign-in could not be stored; it holds until the program quits:', String(e));
    held.set(target, fieldsOf(entries));
    return false;
  }
}

// Removes every stored value of `target` from both stores, and a sign-in
// held in memory. The local entries go first, so that a credential store
// that fails still leaves the target signed out; rejects with its error,
// the target's secrets then named for a later removal.
export async function forgetAccountSignIn(target) {
  held.delete(target);
  window.localStorage.removeItem(storageKey(target, EXPIRES));
  window.localStorage.removeItem(storageKey(target, PROFILE));
  await deleteCredential(storageKey(target, OLD_PASSWORD)).catch(() => {});
  try {
    await removeSignIn(target);
  } catch (e) {
    changeLeft(secretKeys(target), []);
    throw e;
  }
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
      return [['email', s.email], ['serverName', s.serverName], ['serverPort', s.serverPort], ...tail];
    case 'imap':
      return [
        ['email', s.email],
        ['serverName', s.serverName],
        ['serverPort', s.serverPort],
        ['encryption', s.encryption],
        ...tail,
      ];
    case 'zoho':
      return [['email', s.email], ['region', s.region], ...tail];
    case 'thunderbird':
      return [['email', s.email], [PROFILE, s.profilePath], ...tail];
    default:
      return [['email', s.email], ...tail];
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
