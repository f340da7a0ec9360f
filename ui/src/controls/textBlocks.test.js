import { describe, expect, test } from 'vitest';
import { textBlocks } from './textBlocks.js';
import { piecesText } from '../protocol/longText.js';

// The body again from its blocks: a line break where one ended a block.
const joined = (blocks) => blocks.map((b) => b.text + (b.lineEnd ? '\n' : '')).join('');

describe('text blocks', () => {
  test.each([
    ['lines that fit, cut at the last break', 'aaaa\nbbbb\ncccc', 10, ['aaaa\nbbbb', 'cccc']],
    ['an unbroken line, cut at the bound', 'x'.repeat(25), 10, ['x'.repeat(10), 'x'.repeat(10), 'x'.repeat(5)]],
    ['a long line with spaces, cut after a space', 'aaaaaa bbbbbb', 10, ['aaaaaa ', 'bbbbbb']],
    ['a surrogate pair at the bound stays whole', 'x'.repeat(9) + '😀' + 'y', 10, ['x'.repeat(9), '😀y']],
    ['blank lines at a cut', 'aaaa\n\n\nbbbbbbbbb', 10, ['aaaa\n\n', 'bbbbbbbbb']],
    ['a break right at the start', '\nbbbbbbbbbbbb', 10, ['\nbbbbbbbbb', 'bbb']],
    ['the empty body', '', 10, []],
  ])('%s', (_n, text, bound, want) => {
    const blocks = textBlocks(text, bound);
    expect(blocks.map((b) => b.text)).toEqual(want);
    expect(joined(blocks)).toBe(text);
    for (const b of blocks) expect(b.text.length).toBeLessThanOrEqual(bound);
    // The same blocks from the text in pieces, cut anywhere (an empty piece
    // included).
    for (let i = 0; i <= text.length; i++) {
      for (let j = i; j <= text.length; j++) {
        const pieces = [text.slice(0, i), text.slice(i, j), text.slice(j)];
        expect(textBlocks(piecesText(pieces), bound)).toEqual(blocks);
      }
    }
  });

  test('every character of a large body, in order, in bounded blocks', () => {
    const line = 'The quick brown fox 😀 jumps over the lazy dog. ';
    const text = Array.from({ length: 1200 }, (_, i) => line.repeat(i % 40) + (i % 13 === 0 ? '\n\n' : '\n')).join('');
    const blocks = textBlocks(text);
    expect(joined(blocks)).toBe(text);
    expect(Math.max(...blocks.map((b) => b.text.length))).toBeLessThanOrEqual(4096);
    expect(blocks.length).toBeLessThan(text.length / 2048);
    // In pieces of a few sizes, the page API's among them.
    for (const size of [1000, 4096, 65536, 262119]) {
      const pieces = [];
      for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
      expect(textBlocks(piecesText(pieces))).toEqual(blocks);
    }
  });
});
