// A text that may come in pieces. The page API hands a long string of an
// engine reply (a body of 50 MB) as a text in pieces, a frozen
// { pieces, length } whose pieces make the text in order (its
// `isTextPieces` tells one): making one string of it would hold the page
// for longer than a frame. The pages keep such a text as it came and read it
// piece by piece; texts that the pages work out themselves from a long text
// (the text of a large HTML body, a decoded text attachment) take the same
// form, made by `piecesText`. Shorter ones are joined into one string.

// Texts in pieces up to this many characters are joined (in a few ms).
export const JOIN_CHARS = 1 << 20;

import { isTextPieces } from '../platform/index.js';

// The texts in pieces that the pages made themselves.
const made = new WeakSet();

// Whether t is a text in pieces, the page API's or the pages' own.
export const isPieces = (t) => t !== null && typeof t === 'object' && (made.has(t) || isTextPieces(t));

// A text in pieces of the page API's form, from a list of strings; one
// string when there is at most one piece.
export function piecesText(pieces) {
  const own = pieces.filter((p) => p.length > 0);
  if (own.length <= 1) return own.length === 1 ? own[0] : '';
  let length = 0;
  for (const p of own) length += p.length;
  const t = Object.freeze({ pieces: Object.freeze(own), length });
  made.add(t);
  return t;
}

// The strings that make t in order: one for a string, none for anything
// that is not a text.
export function textPiecesOf(t) {
  if (typeof t === 'string') return [t];
  return isPieces(t) ? t.pieces : [];
}

export function textLength(t) {
  if (typeof t === 'string') return t.length;
  return isPieces(t) ? t.length : 0;
}

export function joinedText(t) {
  if (typeof t === 'string') return t;
  return isPieces(t) ? t.pieces.join('') : '';
}

// At most `max` characters of t from its start, never ending inside a
// surrogate pair, as one string.
export function textStart(t, max) {
  let s = '';
  for (const p of textPiecesOf(t)) {
    s += p.slice(0, max - s.length);
    if (s.length >= max) break;
  }
  const last = s.charCodeAt(s.length - 1);
  return s.length >= max && last >= 0xd800 && last <= 0xdbff ? s.slice(0, -1) : s;
}

// The most characters of a tooltip (a name or line shown whole on hover).
export const TIP_CHARS = 2000;

// A text for one line of a row or header: up to `max` characters, and an
// ellipsis where it was cut, so that a text of any length costs one frame
// no more than a line of its own.
export function shortText(t, max = 500) {
  return textLength(t) > max ? textStart(t, max) + '\u2026' : joinedText(t);
}

// A text of a reply: a string as it is, a text in pieces as it came (joined
// when short), anything else the empty text.
export function replyText(value) {
  if (typeof value === 'string') return value;
  if (!isPieces(value)) return '';
  return value.length <= JOIN_CHARS ? value.pieces.join('') : value;
}

// `value` with every text in pieces inside it joined into one string.
export function withJoinedTexts(value) {
  if (isPieces(value)) return value.pieces.join('');
  if (Array.isArray(value)) return value.map((v) => withJoinedTexts(v));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withJoinedTexts(v)]));
  }
  return value;
}
