// The sign-in of the migration dialog's current target: its fields, the
// busy flag (one for the whole dialog), the Microsoft error text, restore on
// every target switch, the manual and OAuth sign-ins and Sign Out. A sign-in
// stores its result for the target on which it started; it signs in the
// dialog only when that target is still the current one. A restored sign-in
// that cannot serve as it stands (a password that is never stored, a secret
// the keyring could not give) is shown as the form, its stored fields kept,
// with what is missing; a waiting browser sign-in can be cancelled.
//
// Each target's form is its own: a restore starts from empty fields, and the
// password, which is never stored, is kept in memory for the target it was
// typed for, so that no password typed for one target is ever sent for
// another. A failed browser sign-in says why under its button, for the
// target on which it started.
import { useCallback, useEffect, useRef, useState } from 'react';
import { settings as pageSettings } from '../../config/page-settings.js';
import {
  DEFAULT_SIGN_IN,
  canAuthenticate,
  forgetAccountSignIn,
  keepSignIn,
  manualEntries,
  restoreAccountSignIn,
  tokenExpired,
} from './accounts.js';
import { CANCELLED_TEXT, googleSignIn, microsoftSignIn, oauthUnavailable } from './oauth.js';
import { serverProblem } from '../protocol/runs.js';

export const MANUAL_DELAY_MS = 1500;
export const EXPIRED_TEXT = 'Your sign-in has expired. Please sign in again.';
export const NOT_KEPT_TEXT =
  'The keyring could not keep this sign-in: it serves until Quillmere quits, and you sign in again after that.';
export const LEFT_IN_KEYRING_TEXT =
  'Signed out. The keyring could not be reached, so the stored secret is still in it: ' +
  'it is removed as soon as the keyring can be reached.';

export const PASSWORD_NOT_KEPT_TEXT = 'Enter the password to sign in again: it is not stored with the sign-in.';
export const SECRET_NOT_READ_TEXT =
  'Enter the client secret to sign in again: the keyring could not give the stored one.';
export const TOKEN_NOT_READ_TEXT = 'Sign in again: the keyring could not give the stored access token.';

const PASSWORD_TARGETS = new Set(['gmail', 'zoho', 'hostinger', 'imap']);

// What a restored sign-in of `target` lacks to serve, said to the user;
// null when it can serve. `password` is the password field as it stands.
function missingPart(target, stored, password) {
  if (!stored.isAuthenticated || target === 'thunderbird') return null;
  if (stored.authType === 'manual') {
    if (PASSWORD_TARGETS.has(target) && !password) return PASSWORD_NOT_KEPT_TEXT;
    if (target === 'office365' && !stored.clientSecret) return SECRET_NOT_READ_TEXT;
    return null;
  }
  return stored.oauthToken ? null : TOKEN_NOT_READ_TEXT;
}

export function useAccountSignIn(initialTarget, { settings = pageSettings, onRestored } = {}) {
  const [target, setTarget] = useState(initialTarget);
  const [fields, setFields] = useState({ ...DEFAULT_SIGN_IN, password: '' });
  const [busy, setBusy] = useState(false);
  // A browser sign-in is under way (and can be cancelled).
  const [waiting, setWaiting] = useState(false);
  // The last browser sign-in failure and the target it belongs to.
  const [failure, setFailure] = useState({ target: null, text: '' });
  const [notice, setNotice] = useState('');
  // True until the stored fields of the current target are read: the form
  // waits for them, so that a slow store never overwrites what is typed.
  const [restoring, setRestoring] = useState(true);
  const targetRef = useRef(initialTarget);
  const restoreSeq = useRef(0);
  const busyRef = useRef(false);
  // The AbortController of the browser sign-in under way.
  const oauthRef = useRef(null);
  const passwordRef = useRef('');
  passwordRef.current = fields.password;
  // The target whose stored fields the form holds: until a switch's restore
  // is done, that is still the target left.
  const fieldsOf = useRef(initialTarget);
  // The password typed for each target left, for the life of the page.
  const typedPasswords = useRef(new Map());
  const onRestoredRef = useRef(onRestored);
  onRestoredRef.current = onRestored;

  const restore = useCallback(async (t) => {
    const seq = ++restoreSeq.current;
    setRestoring(true);
    let stored;
    try {
      stored = await restoreAccountSignIn(t);
    } catch (e) {
      console.log('Failed to restore the sign-in', String(e));
      stored = { ...DEFAULT_SIGN_IN };
    }
    if (seq !== restoreSeq.current) return;
    let shown = '';
    if (stored.isAuthenticated && tokenExpired(stored)) {
      stored.isAuthenticated = false;
      shown = EXPIRED_TEXT;
    }
    const password = typedPasswords.current.get(t) || '';
    const missing = missingPart(t, stored, password);
    if (missing) {
      stored.isAuthenticated = false;
      shown = missing;
    }
    setNotice(shown);
    fieldsOf.current = t;
    passwordRef.current = password;
    setFields({ ...DEFAULT_SIGN_IN, ...stored, password });
    setRestoring(false);
    if (onRestoredRef.current) onRestoredRef.current(t, stored);
  }, []);

  useEffect(() => {
    restore(initialTarget);
  }, [restore, initialTarget]);

  const switchTarget = useCallback(
    (t) => {
      // The password is filed under the target the form holds, which may
      // not yet be the one switched to (its restore still waits).
      typedPasswords.current.set(fieldsOf.current, passwordRef.current);
      targetRef.current = t;
      setTarget(t);
      restore(t);
    },
    [restore],
  );

  const setField = useCallback((name, value) => setFields((f) => ({ ...f, [name]: value })), []);

  const start = () => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    return true;
  };
  const finish = () => {
    busyRef.current = false;
    setBusy(false);
    setWaiting(false);
  };

  const authenticate = useCallback(
    async (kind, profilePath) => {
      const started = targetRef.current;
      if (busyRef.current) return;
      if (kind === 'direct' && oauthUnavailable(started, settings)) return;
      // The server and port are checked while their fields are still shown.
      const problem = kind === 'manual' ? serverProblem(started, fields) : null;
      if (problem) {
        setNotice(problem);
        return;
      }
      if (!start()) return;
      const controller = kind === 'direct' ? new AbortController() : null;
      oauthRef.current = controller;
      setWaiting(controller !== null);
      setNotice('');
      if (controller) setFailure({ target: null, text: '' });
      setFields((f) => ({ ...f, authType: kind }));
      try {
        if (kind === 'manual') {
          const snapshot = { ...fields, profilePath };
          await new Promise((r) => setTimeout(r, MANUAL_DELAY_MS));
          const kept = await keepSignIn(started, manualEntries(started, snapshot));
          if (targetRef.current === started) {
            // The fields signed in (as they were at the click), over whatever
            // a restore after a switch away and back put there meanwhile.
            setFields((f) => ({ ...f, ...fields, authType: kind, isAuthenticated: true }));
            if (!kept) setNotice(NOT_KEPT_TEXT);
          }
          return;
        }
        const deps = { signal: controller.signal };
        if (started === 'gmail') {
          const r = await googleSignIn(settings, deps);
          if (controller.signal.aborted) return;
          if (!r.ok) {
            setFailure({ target: started, text: r.errorText });
            return;
          }
          const entries = [];
          if (r.email) entries.push(['email', r.email]);
          entries.push(['oauthToken', r.token], ['tokenExpiresAt', r.expiresAt], ['isAuthenticated', 'true']);
          entries.push(['authType', 'direct']);
          const kept = await keepSignIn(started, entries);
          if (targetRef.current === started) {
            if (!kept) setNotice(NOT_KEPT_TEXT);
            setFields((f) => ({
              ...f,
              email: r.email || f.email,
              oauthToken: r.token,
              tokenExpiresAt: r.expiresAt,
              isAuthenticated: true,
              authType: 'direct',
            }));
          }
        } else if (started === 'office365') {
          const r = await microsoftSignIn(settings, fields.email, deps);
          if (controller.signal.aborted) return;
          if (!r.ok) {
            setFailure({ target: started, text: r.errorText });
            return;
          }
          const kept = await keepSignIn(started, [
            ['email', r.email],
            ['oauthToken', r.token],
            ['tokenExpiresAt', r.expiresAt],
            ['isAuthenticated', 'true'],
            ['authType', 'direct'],
          ]);
          if (targetRef.current === started) {
            if (!kept) setNotice(NOT_KEPT_TEXT);
            setFields((f) => ({
              ...f,
              email: r.email,
              oauthToken: r.token,
              tokenExpiresAt: r.expiresAt,
              isAuthenticated: true,
              authType: 'direct',
            }));
          }
        }
      } catch (e) {
        console.log('Sign-in failed', String(e));
      } finally {
        // A cancelled sign-in has already freed the dialog, perhaps for
        // another sign-in since.
        if (!controller || !controller.signal.aborted) {
          oauthRef.current = null;
          finish();
        }
      }
    },
    [fields, settings],
  );

  // Stops waiting for the browser sign-in under way; its late answer is
  // ignored.
  const cancel = useCallback(() => {
    const controller = oauthRef.current;
    if (!controller) return;
    oauthRef.current = null;
    controller.abort();
    busyRef.current = false;
    setBusy(false);
    setWaiting(false);
    setNotice(CANCELLED_TEXT);
  }, []);

  const signOut = useCallback(async () => {
    const t = targetRef.current;
    setFailure({ target: null, text: '' });
    setNotice('');
    // The secrets go with the sign-in; the non-secret ids stay shown.
    typedPasswords.current.delete(t);
    setFields((f) => ({
      ...f,
      isAuthenticated: false,
      email: '',
      password: '',
      clientSecret: '',
      oauthToken: '',
      tokenExpiresAt: null,
    }));
    try {
      await forgetAccountSignIn(t);
    } catch (e) {
      console.log('Failed to remove the stored sign-in', String(e));
      if (targetRef.current === t) setNotice(LEFT_IN_KEYRING_TEXT);
    }
  }, []);

  // Before a run: a token known to have expired signs the target out.
  const checkExpiry = useCallback(() => {
    if (fields.isAuthenticated && tokenExpired(fields)) {
      setFields((f) => ({ ...f, isAuthenticated: false }));
      setNotice(EXPIRED_TEXT);
      return false;
    }
    return true;
  }, [fields]);

  return {
    target,
    switchTarget,
    fields,
    setField,
    setFields,
    busy,
    restoring,
    errorText: failure.target === target ? failure.text : '',
    notice,
    authenticate,
    cancel,
    oauthWaiting: waiting,
    oauthUnavailable: oauthUnavailable(target, settings),
    signOut,
    checkExpiry,
    canAuthenticate: (profilePath) => canAuthenticate(target, fields, profilePath),
  };
}
