// The characters of a text attachment from its base64 text, which may be
// one string or a text in pieces (longText.js): UTF-8 when the bytes are
// valid UTF-8, ISO 8859-1 (one character per byte) otherwise. Decoded in
// steps of a bounded size, each piece of the base64 read once, so that an
// attachment of any size holds the page for no step longer than a few ms;
// a long text comes out in pieces.
import { piecesText, textPiecesOf } from './longText.js';

// Base64 characters decoded in one step (a whole number of 4-character
// groups).
const STEP_CHARS = 1 << 20;
const SPACE = /[\t\n\f\r ]/;

// The base64 text in runs of whole 4-character groups, white space left out;
// the last run holds what is left.
function* base64Runs(base64) {
  let carry = '';
  for (const raw of textPiecesOf(base64)) {
    const piece = SPACE.test(raw) ? raw.replace(/[\t\n\f\r ]+/g, '') : raw;
    for (let at = 0; at < piece.length;) {
      const take = Math.min(piece.length - at, STEP_CHARS - carry.length);
      const run = carry + piece.slice(at, at + take);
      at += take;
      const whole = run.length - (run.length % 4);
      carry = run.slice(whole);
      if (whole > 0) yield run.slice(0, whole);
    }
  }
  if (carry !== '') yield carry;
}

function bytesOf(run) {
  const bin = atob(run);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

function latin1(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return out;
}

// Calls done(text) at the end, text a string or a text in pieces, or null
// when the base64 does not decode. Returns a function that stops the work.
export function textAttachmentInSteps(base64, done, schedule = (f) => setTimeout(f, 0)) {
  let stopped = false;
  let runs = base64Runs(base64);
  let utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false });
  let pieces = [];
  // Not UTF-8: the whole of it is read again, a character per byte.
  const asLatin1 = () => {
    utf8 = null;
    pieces = [];
    runs = base64Runs(base64);
  };
  const step = () => {
    if (stopped) return;
    const next = runs.next();
    let bytes = null;
    if (!next.done) {
      try {
        bytes = bytesOf(next.value);
      } catch {
        done(null);
        return;
      }
    }
    if (!utf8) {
      if (next.done) {
        done(piecesText(pieces));
        return;
      }
      pieces.push(latin1(bytes));
    } else {
      try {
        pieces.push(next.done ? utf8.decode() : utf8.decode(bytes, { stream: true }));
        if (next.done) {
          done(piecesText(pieces));
          return;
        }
      } catch {
        asLatin1();
      }
    }
    schedule(step);
  };
  schedule(step);
  return () => {
    stopped = true;
  };
}

// The same at once, for a text known to be short.
export function decodeTextAttachment(base64) {
  let text = null;
  const queue = [];
  textAttachmentInSteps(
    base64,
    (t) => {
      text = t;
    },
    (f) => queue.push(f),
  );
  while (queue.length) queue.shift()();
  return text;
}
