// The folder pane: each archive with its folder tree, drawn as a
// virtualised list of rows so that trees of any size stay quick.
import { memo, useCallback, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { AlertTriangle, ChevronDown, ChevronRight, Folder, RotateCw } from 'lucide-react';
import { messageDialog } from '../platform/index.js';
import { fileNameOf, shortText, TIP_CHARS } from '../protocol/index.js';
import FolderIcon from './FolderIcon.jsx';

const ARCHIVE_ROW = 36;
const FOLDER_ROW = 27;
// The room an indent leaves a folder's icon and the start of its name: a
// folder deeper than the pane allows is indented as far as that, so that
// even a chain of thousands of levels stays in sight.
const NAME_ROOM = 120;

// A failed archive keeps its name readable: the "Import failed" mark gives
// way first, and tells why on hover and, clicked, in a message box. The mark
// starts from no width and takes only the room the name leaves (up to its
// own width): shrunk beside the name instead, by a share however small, the
// name would be cut with an ellipsis by a web view that cuts a text for a
// fraction of a pixel.
function ArchiveRow({ archive, first, onToggle, onRetry }) {
  const failed = archive.status === 'failed';
  const reason = failed ? `Import failed: ${shortText(archive.failure, TIP_CHARS)}` : '';
  const name = shortText(archive.name, TIP_CHARS);
  return (
    <div className={first ? '' : 'pt-2'}>
      <div
        data-testid="archive-row"
        data-status={archive.status}
        title={failed ? `${name}\n${reason}` : name}
        onClick={() => onToggle(archive.id)}
        className="px-3 py-1 flex items-center gap-1.5 text-[#333] hover:bg-[#dcdcdc] cursor-default"
      >
        {archive.expanded ? (
          <ChevronDown size={14} strokeWidth={2.5} color="#8a8a8a" className="shrink-0" />
        ) : (
          <ChevronRight size={14} strokeWidth={2.5} color="#8a8a8a" className="shrink-0" />
        )}
        <Folder size={16} fill="#ffc83b" color="#d99b00" strokeWidth={1.5} className="shrink-0" />
        <span className="text-[13px] font-semibold truncate min-w-[2em]" data-testid="archive-name">
          {shortText(archive.name)}
        </span>
        {failed && (
          <>
            <button
              data-testid="import-failure"
              title={reason}
              aria-label={reason}
              onClick={(e) => {
                e.stopPropagation();
                messageDialog(`${name}\n\n${reason}`).catch((err) => console.log('Failed to show why', err));
              }}
              className="flex items-center gap-1 min-w-[14px] basis-0 grow max-w-max overflow-hidden rounded hover:bg-[#c8c8c8]"
            >
              <AlertTriangle size={14} color="#e17100" className="shrink-0" />
              <span className="text-[11px] text-[#e17100] truncate">Import failed</span>
            </button>
            <button
              title="Import again"
              aria-label="Import again"
              onClick={(e) => {
                e.stopPropagation();
                onRetry(archive);
              }}
              className="ml-auto p-0.5 rounded hover:bg-[#c8c8c8]"
            >
              <RotateCw size={12} color="#4a4a4a" />
            </button>
          </>
        )}
      </div>
    </div>
  );
}

function FolderRow({ archive, node, level, paneWidth, selected, onSelect }) {
  const shown = level === 0 && node.name === 'Top of Personal Folders' ? fileNameOf(archive.id) : node.name;
  return (
    <div
      data-testid="folder-row"
      data-folder-id={node.id}
      data-selected={selected ? 'true' : 'false'}
      onClick={() => onSelect(node.id, archive.id)}
      style={{ paddingLeft: Math.max(32, Math.min((level + 1) * 16 + 16, paneWidth - NAME_ROOM)) }}
      className={`py-1 pr-4 flex items-center justify-between cursor-default ${
        selected ? 'bg-[#007aff] text-white' : 'text-[#333] hover:bg-[#dcdcdc]'
      }`}
    >
      <div className="flex items-center gap-1.5 min-w-0">
        {node.children.length > 0 ? (
          <ChevronDown size={14} color={selected ? '#ffffff' : '#8a8a8a'} className="shrink-0" />
        ) : (
          <span className="w-[14px] shrink-0" />
        )}
        <FolderIcon name={node.name} selected={selected} />
        <span className="text-[13px] truncate">{shortText(shown)}</span>
      </div>
      {typeof node.count === 'number' && node.count > 0 && (
        <span className={`text-[11px] ${selected ? 'text-[#dbeafe]' : 'text-[#8a8a8a]'}`}>{node.count}</span>
      )}
    </div>
  );
}

function FolderPane({ rows, width, selectedArchiveId, selectedFolderId, onToggle, onSelect, onRetry }) {
  const scroller = useRef(null);
  // Kept while the rows stay, so that the virtualiser measures the rows
  // again only when they change.
  const estimateSize = useCallback(
    (i) => (rows[i].kind === 'archive' ? (i === 0 ? ARCHIVE_ROW - 8 : ARCHIVE_ROW) : FOLDER_ROW),
    [rows],
  );
  const getItemKey = useCallback((i) => rows[i].key, [rows]);
  const getScrollElement = useCallback(() => scroller.current, []);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement,
    estimateSize,
    getItemKey,
    overscan: 20,
  });
  return (
    <div data-testid="folder-pane" className="shrink-0 bg-[#e8e8e8] pt-3 flex flex-col min-h-0" style={{ width }}>
      <div className="px-4 pb-2 text-[11px] font-semibold text-[#8a8a8a] uppercase tracking-[0.05em]">
        Outlook Archives (PST / OST)
      </div>
      <div ref={scroller} className="flex-1 overflow-y-auto min-h-0">
        <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
          {virtual.getVirtualItems().map((item) => {
            const row = rows[item.index];
            return (
              <div
                key={item.key}
                style={{
                  position: 'absolute',
                  top: 0,
                  left: 0,
                  right: 0,
                  height: item.size,
                  transform: `translateY(${item.start}px)`,
                }}
              >
                {row.kind === 'archive' ? (
                  <ArchiveRow archive={row.archive} first={item.index === 0} onToggle={onToggle} onRetry={onRetry} />
                ) : (
                  <div className={row.level === 0 && rows[item.index - 1]?.kind === 'archive' ? '' : ''}>
                    <FolderRow
                      archive={row.archive}
                      node={row.node}
                      level={row.level}
                      paneWidth={width}
                      selected={row.archive.id === selectedArchiveId && row.node.id === selectedFolderId}
                      onSelect={onSelect}
                    />
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

// Drawn again only when its own props change, not with every row of the list.
export default memo(FolderPane);
