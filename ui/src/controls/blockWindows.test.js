import { describe, expect, test } from 'vitest';
import { BlockWindows, SCROLL_PX, WINDOW_PX } from './blockWindows.js';

// The height of blocks start to end (not included).
const span = (w, start, end) => w.top(end) - w.top(start);

describe('block windows', () => {
  test.each([
    ['no blocks', []],
    ['blocks up to the bound', Array(1000).fill(SCROLL_PX / 1000)],
  ])('%s: one window, the whole text', (_n, heights) => {
    const w = new BlockWindows(heights);
    expect([w.whole, w.end(0), w.last(), w.moved(0, 1), w.moved(0, -1)]).toEqual([true, heights.length, 0, 0, 0]);
  });

  test.each([
    ['even blocks', Array.from({ length: 4000 }, () => 12000)],
    ['uneven blocks', Array.from({ length: 5000 }, (_, i) => 21 * (1 + ((i * 7919) % 4096)))],
    ['a short last block', [...Array(3000).fill(7000), 100]],
  ])('%s past the bound: windows that stay short, overlap, and reach both ends', (_n, heights) => {
    const w = new BlockWindows(heights);
    expect(w.whole).toBe(false);
    const biggest = Math.max(...heights);
    // Forward from the first window to the last, then back to the first.
    const starts = [0];
    for (let s = 0, next; (next = w.moved(s, 1)) !== s; s = next) starts.push(next);
    expect(starts.at(-1)).toBe(w.last());
    expect(w.end(w.last())).toBe(heights.length);
    for (let k = 0; k < starts.length; k++) {
      const s = starts[k];
      expect(span(w, s, w.end(s))).toBeLessThanOrEqual(WINDOW_PX + biggest);
      expect(span(w, s, w.end(s))).toBeGreaterThanOrEqual(WINDOW_PX - biggest);
      // Each window starts at most half a window into the one before: what
      // was near the end of that one is well inside this one.
      if (k > 0) {
        expect(s).toBeGreaterThan(starts[k - 1]);
        expect(span(w, starts[k - 1], s)).toBeLessThanOrEqual(WINDOW_PX / 2 + biggest);
      }
    }
    const back = [w.last()];
    for (let s = w.last(), next; (next = w.moved(s, -1)) !== s; s = next) {
      expect(span(w, next, s)).toBeLessThanOrEqual(WINDOW_PX / 2 + biggest);
      back.push(next);
    }
    expect(back.at(-1)).toBe(0);
    // A place on the scroll bar of the whole text, and the window about it.
    const box = 900;
    for (const f of [0, 1e-6, 0.25, 0.5, 0.999, 1]) {
      const y = w.atFraction(f, box);
      expect(w.fractionAt(y, box)).toBeCloseTo(f, 9);
      const s = w.around(y);
      expect(w.top(s)).toBeLessThanOrEqual(y);
      expect(w.top(w.end(s))).toBeGreaterThanOrEqual(Math.min(y + box + WINDOW_PX / 4, w.total));
    }
    expect([w.atFraction(-1, box), w.atFraction(2, box)]).toEqual([0, w.total - box]);
    expect(w.blockAt(w.top(17) + 1)).toBe(17);
    expect(w.blockAt(w.total + 1)).toBe(heights.length - 1);
  });
});
