// A text that may come in pieces. The page API hands a long string of an
// engine reply (a body of 50 MB) as the strings that make it, in order:
// making one string of it would hold the page for longer than a frame. The
// pages keep such a text as a frozen list of its pieces and read it piece by
// piece; shorter ones are joined into one string.

// Texts in pieces up to this many characters are joined (in a few ms).
export const JOIN_CHARS = 1 << 20;

// The pages' texts in pieces are frozen lists; lists of a reply are not.
export const isPieces = (t) => Array.isArray(t) && Object.isFrozen(t);

export function textLength(t) {
  if (typeof t === 'string') return t.length;
  if (!isPieces(t)) return 0;
  let n = 0;
  for (const p of t) n += p.length;
  return n;
}

export function joinedText(t) {
  if (typeof t === 'string') return t;
  return isPieces(t) ? t.join('') : '';
}

// A text of a reply: a string as it is, the page API's text in pieces as its
// frozen list of pieces (joined when short), anything else the empty text.
export function replyText(value, isTextPieces) {
  if (typeof value === 'string') return value;
  if (!isTextPieces(value)) return '';
  return value.length <= JOIN_CHARS ? value.pieces.join('') : Object.freeze([...value.pieces]);
}

// `value` with every text in pieces inside it joined into one string.
export function withJoinedTexts(value, isTextPieces) {
  if (isTextPieces(value)) return value.pieces.join('');
  if (Array.isArray(value)) return value.map((v) => withJoinedTexts(v, isTextPieces));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withJoinedTexts(v, isTextPieces)]));
  }
  return value;
}
