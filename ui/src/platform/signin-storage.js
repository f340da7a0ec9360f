// The stored sign-in settings of the migration targets: auth_<target>_<field>.
// The access token and the client secret go to the platform's credential
// store; every other field to the web view's local storage. Nothing here ever
// writes a secret to local storage.
import { deleteCredential, getCredential, setCredential } from './index.js';

export const SIGN_IN_FIELDS = [
  'email',
  'tenantId',
  'clientId',
  'clientSecret',
  'serverName',
  'serverPort',
  'encryption',
  'region',
  'authType',
  'oauthToken',
  'isAuthenticated',
];

export const SECRET_FIELDS = new Set(['clientSecret', 'oauthToken']);

export const storageKey = (target, field) => `auth_${target}_${field}`;

function storage() {
  return window.localStorage;
}

export async function writeSignInField(target, field, value) {
  const key = storageKey(target, field);
  const text = String(value);
  if (SECRET_FIELDS.has(field)) {
    storage().removeItem(key);
    await setCredential(key, text);
  } else {
    storage().setItem(key, text);
  }
}

// Resolves with the stored text, or null when nothing is stored.
export async function readSignInField(target, field) {
  const key = storageKey(target, field);
  if (SECRET_FIELDS.has(field)) {
    const v = await getCredential(key);
    return typeof v === 'string' ? v : null;
  }
  return storage().getItem(key);
}

// Reads all eleven fields of a target: { field: text or null }. A secret
// that the credential store cannot read is null, and
// onSecretError(field, error) hears why; without it the read rejects.
export async function readSignIn(target, onSecretError) {
  const out = {};
  for (const field of SIGN_IN_FIELDS) {
    try {
      out[field] = await readSignInField(target, field);
    } catch (e) {
      if (!onSecretError || !SECRET_FIELDS.has(field)) throw e;
      onSecretError(field, e);
      out[field] = null;
    }
  }
  return out;
}

// Removes all eleven fields of a target from both stores: local storage
// first, then every secret, each tried; rejects with the first error of the
// credential store.
export async function removeSignIn(target) {
  for (const field of SIGN_IN_FIELDS) storage().removeItem(storageKey(target, field));
  let failure = null;
  for (const field of SECRET_FIELDS) {
    try {
      await deleteCredential(storageKey(target, field));
    } catch (e) {
      failure = failure || e;
    }
  }
  if (failure) throw failure;
}
