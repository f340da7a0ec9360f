// A long plain body cut into blocks that each take a bounded time to lay
// out: at a line break where one lies within the bound (the break itself
// is the boundary between two blocks and belongs to neither), else after
// the last space of an unbroken stretch, else at the bound (never inside a
// surrogate pair). The body may be one string or a text in pieces
// (longText.js); the blocks are the same however it is cut.
import { textPiecesOf } from '../protocol/longText.js';

// Bodies up to this many characters show as one text, as they always have.
export const LONG_BODY = 32 * 1024;
// The most characters one block holds.
export const BLOCK_CHARS = 4096;

const isHighSurrogate = (c) => c >= 0xd800 && c <= 0xdbff;

// Reads pieces of text in order without joining them: what is looked at
// lies within one piece (a slice of it) or across a few (a short join).
class Cursor {
  constructor(pieces) {
    this.pieces = pieces.filter((p) => p.length > 0);
    this.k = 0;
    this.at = 0;
  }

  get done() {
    return this.k >= this.pieces.length;
  }

  // Up to n characters from here on.
  peek(n) {
    const piece = this.pieces[this.k];
    if (this.at + n <= piece.length) return piece.slice(this.at, this.at + n);
    let s = piece.slice(this.at);
    for (let k = this.k + 1; k < this.pieces.length && s.length < n; k++) s += this.pieces[k].slice(0, n - s.length);
    return s;
  }

  advance(n) {
    this.at += n;
    while (this.k < this.pieces.length && this.at >= this.pieces[this.k].length) {
      this.at -= this.pieces[this.k].length;
      this.k += 1;
    }
  }
}

// Blocks as { text, lineEnd, lines }: `lineEnd` when a line break followed
// the block in the body; `lines` the line breaks inside it, plus one.
export function textBlocks(text, bound = BLOCK_CHARS) {
  const blocks = [];
  const cursor = new Cursor(textPiecesOf(text));
  while (!cursor.done) {
    // One character past the bound tells whether more follows and whether
    // a line break stands right at the bound.
    const view = cursor.peek(bound + 1);
    let end = Math.min(view.length, bound);
    let next = end;
    let lineEnd = false;
    if (end < view.length) {
      const nl = view.lastIndexOf('\n', end);
      if (nl > 0) {
        end = nl;
        next = nl + 1;
        lineEnd = true;
      } else {
        const sp = view.lastIndexOf(' ', end - 1);
        if (sp >= bound / 2) end = sp + 1;
        else if (isHighSurrogate(view.charCodeAt(end - 1))) end -= 1;
        next = end;
      }
    }
    const block = view.slice(0, end);
    let lines = 1;
    for (let i = block.indexOf('\n'); i >= 0; i = block.indexOf('\n', i + 1)) lines += 1;
    blocks.push({ text: block, lineEnd, lines });
    cursor.advance(next);
  }
  return blocks;
}
