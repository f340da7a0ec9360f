// The message list: header, the rows of the selected folder (virtualised),
// and Load More.
import { useLayoutEffect, useRef, useState } from 'react';
import { Paperclip } from 'lucide-react';
import { shortText } from '../protocol/index.js';
import RetryNotice from './RetryNotice.jsx';
import { waitingBehindRun } from '../runs/engineWait.js';

export const ROW_HEIGHT = 51;
const OVERSCAN = 12;

// The rows of a list of fixed-height rows that the scroller shows, found
// from its scroll position alone: the cost does not grow with the list.
function useWindow(scroller, count) {
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    const read = () => setView({ top: el.scrollTop, height: el.clientHeight });
    read();
    el.addEventListener('scroll', read, { passive: true });
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => {
      el.removeEventListener('scroll', read);
      ro.disconnect();
    };
  }, [scroller]);
  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  return { first, last: Math.max(first, last), total: count * ROW_HEIGHT };
}

function Row({ message, selected, onSelect }) {
  return (
    <div
      data-testid="message-row"
      data-id={message.id}
      data-selected={selected ? 'true' : 'false'}
      onClick={() => message.id !== '' && onSelect(message.id)}
      className={`h-[51px] px-2 py-1.5 border-b border-[#e5e5e5] cursor-default ${
        selected ? 'bg-[#007aff] text-white' : 'hover:bg-[#f2f2f2]'
      }`}
    >
      <div className="flex items-baseline justify-between gap-2 mb-1">
        <span className={`text-[12px] font-semibold truncate ${selected ? 'text-white' : 'text-[#333]'}`}>
          {shortText(message.from)}
        </span>
        <span className={`text-[10px] whitespace-nowrap shrink-0 ${selected ? 'text-[#dbeafe]' : 'text-[#8a8a8a]'}`}>
          {shortText(message.date)}
        </span>
      </div>
      <div className={`flex items-center gap-1.5 text-[12px] font-medium ${selected ? 'text-white' : 'text-[#333]'}`}>
        {message.has_attachments && (
          <Paperclip
            data-testid="paperclip"
            size={12}
            strokeWidth={2.5}
            color={selected ? '#ffffff' : '#007aff'}
            className="shrink-0"
          />
        )}
        <span className="truncate">{shortText(message.subject)}</span>
      </div>
    </div>
  );
}

export default function MessageList({
  width,
  folderName,
  messages,
  selectedMessageId,
  onSelect,
  showLoadMore,
  loadingMore,
  listFailed,
  moreFailed,
  onLoadMore,
  onRetry,
  listWaiting = false,
  waitingFor = null,
}) {
  // A listing that has brought nothing yet is no empty folder.
  const waiting = listWaiting && messages.length === 0 && !listFailed;
  const scroller = useRef(null);
  const { first, last, total } = useWindow(scroller, messages.length);
  const shown = [];
  for (let i = first; i < last; i += 1) shown.push(i);
  return (
    <div data-testid="list-pane" className="shrink-0 bg-white flex flex-col min-h-0" style={{ width }}>
      <div className="bg-[#f6f6f6] border-b border-[#d1d1d1] px-3 py-1 flex justify-between text-[12px] font-semibold text-[#333]">
        <span data-testid="list-title" className="truncate">
          {folderName == null ? 'Select a Folder' : shortText(folderName)}
        </span>
        <span data-testid="list-count" className="text-[#8a8a8a] font-normal shrink-0 pl-2">
          {waiting ? 'Waiting...' : `${messages.length} Items`}
        </span>
      </div>
      <div ref={scroller} data-testid="list-body" className="flex-1 overflow-y-auto min-h-0">
        {listFailed ? (
          <div className="p-6">
            <RetryNotice testId="list-failed" text="Could not list this folder." onRetry={onRetry} />
          </div>
        ) : waiting ? (
          <div data-testid="list-waiting" className="p-6 text-center text-[12px] text-[#8a8a8a]">
            {waitingFor ? waitingBehindRun(waitingFor, 'lists this folder') : 'Listing this folder...'}
          </div>
        ) : (
          <div style={{ height: total, position: 'relative' }}>
            {shown.map((i) => (
              <div
                key={messages[i].key}
                style={{
                  position: 'absolute',
                  top: 0,
                  left: 0,
                  right: 0,
                  height: ROW_HEIGHT,
                  transform: `translateY(${i * ROW_HEIGHT}px)`,
                }}
              >
                <Row
                  message={messages[i]}
                  selected={messages[i].id !== '' && messages[i].id === selectedMessageId}
                  onSelect={onSelect}
                />
              </div>
            ))}
          </div>
        )}
      </div>
      {showLoadMore && (
        <div className="p-3 border-t border-[#e5e5e5] flex flex-col items-center gap-1">
          {moreFailed && <span className="text-[11px] text-[#d93025]">Could not load more items.</span>}
          <button
            data-testid="load-more"
            onClick={onLoadMore}
            disabled={loadingMore}
            className={`text-[12px] font-semibold text-white rounded-[6px] px-4 py-1.5 ${
              loadingMore ? 'bg-[#8a8a8a]' : 'bg-[#007aff] hover:bg-[#0062cc]'
            }`}
          >
            {loadingMore ? 'Loading...' : 'Load More'}
          </button>
        </div>
      )}
    </div>
  );
}
