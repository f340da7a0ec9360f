// A text of the engine of any length (a body, a text attachment, a
// subject), one string or a text in pieces (longText.js). Up to LONG_BODY
// characters it is one text, as it always was; a longer one is cut into
// bounded blocks (textBlocks.js) of which only those near the visible part
// are in the page, so that no frame lays out more than a few blocks however
// long the text is; a text taller than a browser lets a box scroll shows a
// window of its blocks at a time (blockWindows.js). The blocks' box keeps the
// keyboard's focus itself, so that the keys scroll it however its blocks and
// windows come and go, and End and Home reach its last and first block
// whatever its blocks were guessed to measure; its scroll bar (TextBar.jsx)
// spans the whole text.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { measureElement, useVirtualizer } from '@tanstack/react-virtual';
import { joinedText, textLength } from '../protocol/index.js';
import { LONG_BODY, textBlocks } from './textBlocks.js';
import { BlockWindows } from './blockWindows.js';
import TextBar from './TextBar.jsx';

const TEXT = 'whitespace-pre-wrap break-words';
// Leading-relaxed 13 px lines and about a hundred characters to a line: only
// a first guess, each block is measured once drawn.
const LINE_PX = 21;
const LINE_CHARS = 100;
// How long the scrolling is still before it counts as resting.
const REST_MS = 150;
const guessedHeight = (b) => (b.lines + Math.floor(b.text.length / LINE_CHARS)) * LINE_PX;

// The blocks of `text`, worked out in a task of their own after the one
// that draws the rest of the reader, so that no one task does both; null
// until then.
function useBlocks(text) {
  const [made, setMade] = useState({ text: null, blocks: null });
  useEffect(() => {
    const later = setTimeout(() => setMade({ text, blocks: textBlocks(text) }), 0);
    return () => clearTimeout(later);
  }, [text]);
  return made.text === text ? made.blocks : null;
}

function Blocks({ text, className, textClass, testId }) {
  const blocks = useBlocks(text);
  if (blocks === null) {
    return (
      <div data-testid="reader-body-pending" className="p-3 text-[#8a8a8a]">
        Preparing the text...
      </div>
    );
  }
  return <ShownBlocks blocks={blocks} className={className} textClass={textClass} testId={testId} />;
}

// The box of the blocks, which keeps the focus however its windows
// (blockWindows.js) come and go; the blocks of one window at a time in it,
// and a scroll bar for the whole text when there is more than one window.
function ShownBlocks({ blocks, className, textClass, testId }) {
  // The box, once in the page: its blocks find their scroll element there.
  const [box, setBox] = useState(null);
  const shown = useRef(null);
  const bar = useRef(null);
  const windows = useMemo(() => new BlockWindows(blocks.map(guessedHeight)), [blocks]);
  // The height of each block drawn so far, by its index, for every window.
  const [sizes] = useState(() => new Map());
  const height = useCallback((i) => sizes.get(i) ?? guessedHeight(blocks[i]), [sizes, blocks]);
  // The window in the box: where it starts, the offset to scroll it to at
  // first, and the end it is to show at first ('start', 'end' or null).
  const [view, setView] = useState({ start: 0, offset: 0, goTo: null, serial: 0 });
  // The window now, for what runs between renders (a drag of the bar).
  const now = useRef(view);
  useLayoutEffect(() => {
    now.current = view;
  }, [view]);
  const end = windows.end(view.start);
  // A window moves on once the scrolling rests, so as not to cut short a
  // scroll that the browser animates (the edges leave room for one).
  const resting = useRef(null);
  useEffect(() => () => clearTimeout(resting.current), []);
  const show = (start, offset, goTo) => {
    clearTimeout(resting.current);
    flushSync(() => setView((v) => ({ start, offset, goTo, serial: v.serial + 1 })));
  };
  const goToEnd = (goTo) => {
    const start = goTo === 'end' ? windows.last() : 0;
    if (start === now.current.start) shown.current.scrollToEnd(goTo);
    else show(start, goTo === 'end' ? windows.total - windows.top(start) : 0, goTo);
  };
  const onKeyDown = (e) => {
    if ((e.key !== 'End' && e.key !== 'Home') || e.altKey || e.shiftKey || blocks.length === 0) return;
    e.preventDefault();
    goToEnd(e.key === 'End' ? 'end' : 'start');
  };
  // Px y of the text, as the blocks' guessed heights place it, and the
  // box's offset for it in the window that starts at block `start`; each
  // block's drawn height stands for its guessed one.
  const guessed = (k) => guessedHeight(blocks[k]);
  const textY = (el) => {
    const anchor = shown.current?.blockAt(el.scrollTop);
    if (!anchor) return windows.top(now.current.start);
    const k = anchor.index;
    return windows.top(k) + ((el.scrollTop - anchor.top) * guessed(k)) / height(k);
  };
  const offsetIn = (start, y) => {
    const k = windows.blockAt(y);
    let at = ((y - windows.top(k)) * height(k)) / guessed(k);
    for (let i = start; i < k; i++) at += height(i);
    return at;
  };
  // The bar's thumb where the box's top is in the whole text.
  const placeBar = (el) => {
    if (!bar.current) return;
    const atEnd = windows.end(now.current.start) === blocks.length;
    if (atEnd && el.scrollTop + el.clientHeight >= el.scrollHeight - 1) bar.current.place(1);
    else bar.current.place(windows.fractionAt(textY(el), el.clientHeight));
  };
  // The text at `fraction` of the bar: within the window when it holds
  // the box there, else in a window about it.
  const seek = (fraction) => {
    if (fraction >= 1 || fraction <= 0) {
      goToEnd(fraction >= 1 ? 'end' : 'start');
      return;
    }
    const y = windows.atFraction(fraction, box.clientHeight);
    const { start } = now.current;
    const k = windows.blockAt(y);
    if (k >= start && k < windows.end(start)) {
      const offset = offsetIn(start, y);
      if (offset + box.clientHeight <= box.scrollHeight) {
        box.scrollTop = offset;
        return;
      }
    }
    const around = windows.around(y);
    show(around, offsetIn(around, y), null);
  };
  // Near the window's edge the window moves on; the block at the box's top
  // stays where it is.
  const moveOn = (el) => {
    const range = el.scrollHeight;
    let by = 0;
    if (end < blocks.length && el.scrollTop + el.clientHeight > (range * 7) / 8) by = 1;
    else if (view.start > 0 && el.scrollTop < range / 8) by = -1;
    const start = windows.moved(view.start, by);
    if (start === view.start) return;
    const anchor = shown.current.blockAt(el.scrollTop);
    if (!anchor) return;
    let at = el.scrollTop - anchor.top;
    for (let i = start; i < anchor.index; i++) at += height(i);
    show(start, at, null);
  };
  // A window just shown may start where the last one was scrolled to, and
  // then no scroll tells the bar.
  useEffect(() => {
    if (box === null || windows.whole) return undefined;
    const later = requestAnimationFrame(() => placeBar(box));
    return () => cancelAnimationFrame(later);
  });
  const onScroll = (e) => {
    const el = e.currentTarget;
    placeBar(el);
    clearTimeout(resting.current);
    resting.current = setTimeout(() => moveOn(el), REST_MS);
  };
  // A press inside the text gives the focus to the box, not to a block that
  // may soon leave the page.
  const onMouseDown = (e) => {
    if (e.button === 0 && document.activeElement !== e.currentTarget) e.currentTarget.focus({ preventScroll: true });
  };
  const content = (
    <div
      ref={setBox}
      data-testid={testId}
      data-blocks={blocks.length}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onMouseDown={onMouseDown}
      onScroll={windows.whole ? undefined : onScroll}
      className={
        windows.whole
          ? `overflow-y-auto min-h-0 outline-none ${className}`
          : 'qm-own-bar flex-1 overflow-y-auto min-h-0 outline-none'
      }
    >
      {box && (
        <WindowBlocks
          key={view.serial}
          blocks={blocks}
          from={view.start}
          to={end}
          height={height}
          sizes={sizes}
          offset={view.offset}
          goTo={view.goTo}
          box={box}
          shown={shown}
          textClass={textClass}
        />
      )}
    </div>
  );
  if (windows.whole) return content;
  return (
    <div className={`relative flex flex-col min-h-0 ${className}`}>
      {content}
      <TextBar total={windows.total} onSeek={seek} bar={bar} />
    </div>
  );
}

// Blocks `from` to `to` (not included) of a window, scrolled to `offset` and
// then to the end `goTo` names, their heights as `height` gives them until
// they are measured (into `sizes`); `shown` is given the means to scroll them
// to an end and to find the block at an offset.
function WindowBlocks({ blocks, from, to, height, sizes, offset, goTo, box, shown, textClass }) {
  const estimateSize = useCallback((i) => height(from + i), [height, from]);
  const measure = useCallback(
    (el, entry, instance) => {
      const size = measureElement(el, entry, instance);
      sizes.set(from + instance.indexFromElement(el), size);
      return size;
    },
    [sizes, from],
  );
  const getItemKey = useCallback((i) => from + i, [from]);
  const getScrollElement = useCallback(() => box, [box]);
  const virtual = useVirtualizer({
    count: to - from,
    getScrollElement,
    estimateSize,
    getItemKey,
    initialOffset: offset,
    indexAttribute: 'data-row',
    measureElement: measure,
    overscan: 2,
  });
  useLayoutEffect(() => {
    const scrollToEnd = (which) =>
      virtual.scrollToIndex(which === 'end' ? to - from - 1 : 0, { align: which === 'end' ? 'end' : 'start' });
    // The block at `offset` of the window and its top there.
    const blockAt = (offset) => {
      const item = virtual.getVirtualItemForOffset(offset);
      return item && { index: from + item.index, top: item.start };
    };
    shown.current = { scrollToEnd, blockAt };
    if (goTo !== null) scrollToEnd(goTo);
  }, [virtual, shown, goTo, from, to]);
  return (
    <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
      {virtual.getVirtualItems().map((item) => {
        const b = blocks[from + item.index];
        return (
          <div
            key={item.key}
            ref={virtual.measureElement}
            data-row={item.index}
            data-index={from + item.index}
            data-line-end={b.lineEnd ? '' : undefined}
            className={`${TEXT} ${textClass} ${b.text.endsWith('\n') ? 'qm-last-line' : ''}`}
            style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
          >
            {b.text}
          </div>
        );
      })}
    </div>
  );
}

// className: the classes of the text as it always showed; longClassName:
// those of the scrolling box of a long text (it needs a bounded height);
// font: the text's font.
export default function LongText({ text, className = '', longClassName = 'flex-1', font = 'font-sans', testId }) {
  if (textLength(text) <= LONG_BODY) {
    return (
      <div data-testid={testId} className={className === '' ? `${TEXT} ${font}` : `${className} ${TEXT} ${font}`}>
        {joinedText(text)}
      </div>
    );
  }
  return <Blocks text={text} className={longClassName} textClass={font} testId={testId} />;
}
