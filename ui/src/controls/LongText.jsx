// A text of the engine of any length (a body, a text attachment, a
// subject), one string or a text in pieces (longText.js). Up to LONG_BODY
// characters it is one text, as it always was; a longer one is cut into
// bounded blocks (textBlocks.js) of which only those near the visible part
// are in the page, so that no frame lays out more than a few blocks however
// long the text is. The blocks' box keeps the keyboard's focus itself, so
// that the keys scroll it however its blocks come and go, and End and Home
// reach its last and first block whatever its blocks were guessed to measure.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { joinedText, textLength } from '../protocol/index.js';
import { LONG_BODY, textBlocks } from './textBlocks.js';

const TEXT = 'whitespace-pre-wrap break-words';
// Leading-relaxed 13 px lines and about a hundred characters to a line: only
// a first guess, each block is measured once drawn.
const LINE_PX = 21;
const LINE_CHARS = 100;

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

function ShownBlocks({ blocks, className, textClass, testId }) {
  const scroller = useRef(null);
  const estimateSize = useCallback(
    (i) => (blocks[i].lines + Math.floor(blocks[i].text.length / LINE_CHARS)) * LINE_PX,
    [blocks],
  );
  const getScrollElement = useCallback(() => scroller.current, []);
  const virtual = useVirtualizer({ count: blocks.length, getScrollElement, estimateSize, overscan: 2 });
  const onKeyDown = (e) => {
    if ((e.key !== 'End' && e.key !== 'Home') || e.altKey || e.shiftKey || blocks.length === 0) return;
    e.preventDefault();
    virtual.scrollToIndex(e.key === 'End' ? blocks.length - 1 : 0, { align: e.key === 'End' ? 'end' : 'start' });
  };
  // A press inside the text gives the focus to the box, not to a block that
  // may soon leave the page.
  const onMouseDown = (e) => {
    if (e.button === 0 && document.activeElement !== e.currentTarget) e.currentTarget.focus({ preventScroll: true });
  };
  return (
    <div
      ref={scroller}
      data-testid={testId}
      data-blocks={blocks.length}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onMouseDown={onMouseDown}
      className={`overflow-y-auto min-h-0 outline-none ${className}`}
    >
      <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
        {virtual.getVirtualItems().map((item) => {
          const b = blocks[item.index];
          return (
            <div
              key={item.key}
              ref={virtual.measureElement}
              data-index={item.index}
              data-line-end={b.lineEnd ? '' : undefined}
              className={`${TEXT} ${textClass} ${b.text.endsWith('\n') ? 'qm-last-line' : ''}`}
              style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
            >
              {b.text}
            </div>
          );
        })}
      </div>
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
