// The windows of a long text's blocks. WebKit and Chromium let no element be
// taller than about 33.5 million px (their layout unit's largest value), so
// blocks whose heights add up to more than SCROLL_PX are shown a window at a
// time: a run of blocks about WINDOW_PX tall with a scroll range of its own,
// which moves on by half a window when the scrolling comes near its edge.
// Up to SCROLL_PX the whole text is one window. The page draws a scroll bar
// of its own for a text shown in windows, one that spans the whole text. Windows are cut by the
// blocks' guessed heights, a wide margin below the cap for a wrong guess.

export const SCROLL_PX = 15e6;
export const WINDOW_PX = 8e6;

export class BlockWindows {
  // heights: each block's guessed height in px.
  constructor(heights) {
    this.count = heights.length;
    this.tops = new Float64Array(this.count + 1);
    for (let i = 0; i < this.count; i++) this.tops[i + 1] = this.tops[i] + heights[i];
    this.total = this.tops[this.count];
    this.whole = this.total <= SCROLL_PX;
  }

  // The guessed top of block i, from the text's start.
  top(i) {
    return this.tops[i];
  }

  // The block at px y from the text's start (the last one that starts at or
  // before it).
  blockAt(y) {
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // The block after the last one of the window that starts at block `start`.
  // The last window reaches the last block, however short that one is.
  end(start) {
    if (this.whole || start >= this.last()) return this.count;
    return Math.min(this.blockAt(this.tops[start] + WINDOW_PX) + 1, this.count);
  }

  // The start of the last window.
  last() {
    return this.whole ? 0 : this.blockAt(this.total - WINDOW_PX);
  }

  // The guessed px from the text's start that `fraction` of its scroll
  // range stands for (0 its start, 1 its end), in a box `clientHeight` tall;
  // and back.
  atFraction(fraction, clientHeight) {
    return Math.min(1, Math.max(0, fraction)) * Math.max(0, this.total - clientHeight);
  }

  fractionAt(y, clientHeight) {
    const range = this.total - clientHeight;
    return range > 0 ? Math.min(1, Math.max(0, y / range)) : 0;
  }

  // The start of a window that holds px y well inside it, about its middle
  // where the text allows.
  around(y) {
    if (this.whole) return 0;
    return Math.min(this.blockAt(Math.max(0, y - WINDOW_PX / 2)), this.last());
  }

  // The start of the window half a window after (`by` 1) or before (-1) the
  // one that starts at `start`; the same start at either end.
  moved(start, by) {
    if (this.whole) return 0;
    const to = this.blockAt(this.tops[start] + (by * WINDOW_PX) / 2);
    return by > 0 ? Math.max(start, Math.min(to, this.last())) : Math.min(start, to);
  }
}
