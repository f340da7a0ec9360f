// The scroll bar of a text shown a window of its blocks at a time
// (blockWindows.js): the box's own bar spans only the window, so this one
// stands for the whole text. Its thumb is placed by the box's owner through
// `place` (a fraction from 0, the text's start, to 1, its end); a press on
// the track or a drag of the thumb asks for a place with `onSeek`, at most
// once a frame, the last place asked for winning.
import { useEffect, useRef } from 'react';

// The smallest thumb that a pointer still takes hold of.
const MIN_THUMB_PX = 24;

// total: the text's height in px, as guessed; bar: given the means to place
// the thumb and to tell whether a drag holds it.
export default function TextBar({ total, onSeek, bar }) {
  const track = useRef(null);
  const thumb = useRef(null);
  // Where the thumb was last put, and the drag under way (the pointer's
  // distance from the thumb's top).
  const at = useRef(0);
  const drag = useRef(null);
  const frame = useRef(0);
  const sought = useRef(0);

  // The thumb is to the track as the box is to the text.
  const thumbPx = () => {
    const h = track.current.clientHeight;
    return Math.min(h, Math.max(MIN_THUMB_PX, (h * h) / Math.max(total, 1)));
  };
  const put = (fraction) => {
    at.current = Math.min(1, Math.max(0, fraction));
    const room = track.current.clientHeight - thumbPx();
    thumb.current.style.height = `${thumbPx()}px`;
    thumb.current.style.transform = `translateY(${at.current * room}px)`;
    track.current.setAttribute('aria-valuenow', String(Math.round(at.current * 100)));
  };

  useEffect(() => {
    bar.current = {
      // Puts the thumb at `fraction`, unless a drag holds it.
      place: (fraction) => {
        if (drag.current === null) put(fraction);
      },
      dragging: () => drag.current !== null,
    };
    put(at.current);
  });
  // A seek asked for in a frame that will not come is dropped with the bar.
  useEffect(
    () => () => {
      bar.current = null;
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    },
    [bar],
  );

  const seekTo = (clientY) => {
    const box = track.current.getBoundingClientRect();
    const room = box.height - thumbPx();
    put(room > 0 ? (clientY - box.top - drag.current) / room : 0);
    sought.current = at.current;
    if (frame.current === 0) {
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        onSeek(sought.current);
      });
    }
  };
  // The press under way: where it was, and whether the thumb has moved.
  const press = useRef(null);
  const onPointerDown = (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    // A track with no room beside its thumb has nothing to seek.
    if (track.current.clientHeight - thumbPx() <= 0) return;
    const top = thumb.current.getBoundingClientRect().top;
    const onThumb = e.target === thumb.current;
    // A press on the track takes the thumb's middle there; one on the thumb
    // takes it where it holds it.
    drag.current = onThumb ? e.clientY - top : thumbPx() / 2;
    press.current = { y: e.clientY, moved: !onThumb };
    track.current.setPointerCapture(e.pointerId);
    if (!onThumb) seekTo(e.clientY);
  };
  const onPointerMove = (e) => {
    if (drag.current === null || (!press.current.moved && e.clientY === press.current.y)) return;
    press.current.moved = true;
    seekTo(e.clientY);
  };
  // A press let go where it was leaves the text where it is.
  const onPointerUp = (e) => {
    if (drag.current === null) return;
    if (press.current.moved && e.clientY !== press.current.y) seekTo(e.clientY);
    drag.current = null;
    track.current.releasePointerCapture(e.pointerId);
  };

  return (
    <div
      ref={track}
      data-testid="text-bar"
      role="scrollbar"
      aria-orientation="vertical"
      aria-valuemin={0}
      aria-valuemax={100}
      className="absolute top-0 right-0 bottom-0 w-[10px] touch-none select-none"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    >
      <div
        ref={thumb}
        data-testid="text-bar-thumb"
        className="absolute top-0 left-[2px] right-[2px] rounded-[10px] bg-[#00000026] hover:bg-[#0000004d]"
      />
    </div>
  );
}
