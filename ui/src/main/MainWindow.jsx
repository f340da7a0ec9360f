// The main window: title bar, toolbar and the three panes (archives and
// folders, message list, reader), every dialog mounted once, the drop
// import, and the engine records read from "sidecar-log".
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { CircleAlert, CircleCheck, FolderOpen, LoaderCircle } from 'lucide-react';
import { closeWindow, executeRead, onSidecarLog } from '../platform/index.js';
import {
  getMessageRequest,
  listFoldersRequest,
  parseRecordLine,
  readFolderStreamReply,
  readMessageDetail,
} from '../protocol/index.js';
import { Workspace } from './workspace.js';
import { useAttached } from './useAttached.js';
import { useDropImport } from './useDropImport.js';
import { usePagedListing } from './usePagedListing.js';
import { usePaneWidths } from './usePaneWidths.js';
import TitleBar from './TitleBar.jsx';
import Toolbar from './Toolbar.jsx';
import FolderPane from './FolderPane.jsx';
import MessageList from './MessageList.jsx';
import Reader from './Reader.jsx';
import PaneBoundary from './PaneBoundary.jsx';
import ImportDialog from '../dialogs/ImportDialog.jsx';
import ExportDialog from '../dialogs/ExportDialog.jsx';
import MigrationDialog from '../dialogs/MigrationDialog.jsx';
import HelpDialog from '../dialogs/HelpDialog.jsx';
import AboutDialog from '../dialogs/AboutDialog.jsx';
import QuitConfirmDialog from '../dialogs/QuitConfirmDialog.jsx';
import AttachmentPreviewDialog from '../dialogs/AttachmentPreviewDialog.jsx';
import { useLiveRuns } from '../runs/useRun.js';

// Why an import failed when the engine gives no reason of its own.
const IMPORT_REFUSED = 'The engine could not read this file.';
const IMPORT_UNANSWERED = 'The engine ended before it had read this file.';

function Toast({ text, busy }) {
  let icon;
  if (busy) icon = <LoaderCircle size={14} color="#007aff" className="shrink-0 animate-spin [animation-duration:1s]" />;
  else if (text.includes('Successfully'))
    icon = <CircleCheck size={14} color="#00a63e" className="shrink-0" data-icon="success" />;
  else icon = <CircleAlert size={14} color="#e17100" className="shrink-0" data-icon="warning" />;
  return (
    <div
      data-testid="toast"
      className="fixed bottom-6 right-6 z-50 flex items-center gap-2.5 px-3.5 py-2 rounded-lg bg-white border border-[#d1d1d1] text-[12px] font-medium text-[#1d1d1f] shadow-[0_4px_6px_-1px_rgba(0,0,0,0.1),0_2px_4px_-2px_rgba(0,0,0,0.1)]"
    >
      {icon}
      <span>{text}</span>
    </div>
  );
}

function DropOverlay() {
  return (
    <div data-testid="drop-overlay" className="absolute inset-0 z-50 pointer-events-none bg-[#007aff1a] p-24">
      <div className="w-full h-full border-2 border-dashed border-[#007aff] rounded-[12px] bg-white/90 flex flex-col items-center justify-center text-[#1d1d1f]">
        <FolderOpen size={32} color="#007aff" strokeWidth={1.5} />
        <div className="mt-2 text-[14px] font-semibold">Drop PST / OST Files or Folder Here</div>
        <div className="mt-1 text-[12px] text-[#6e6e73]">Imports all .pst and .ost files inside the folder</div>
      </div>
    </div>
  );
}

export default function MainWindow() {
  const ws = useMemo(() => new Workspace(), []);
  const version = useSyncExternalStore(ws.subscribe, ws.getVersion);
  const listing = usePagedListing(ws);
  const { selectedArchiveId, selectedFolderId, hasMore, listState, moreState } = listing;
  const { folderPaneWidth, listPaneWidth, resizing, startResize } = usePaneWidths();

  const [selectedMessageId, setSelectedMessageId] = useState(null);
  const [messageDetail, setMessageDetail] = useState(null);
  const [readerFailed, setReaderFailed] = useState(false);
  const [imports, setImports] = useState(0);
  const [searchText, setSearchText] = useState('');
  // The runs that hold the engine now: a listing waits behind them.
  const liveRuns = useLiveRuns();
  const [dialogs, setDialogs] = useState({
    import: false,
    export: false,
    migration: false,
    help: false,
    about: false,
    quit: false,
  });
  const [previewAttachment, setPreviewAttachment] = useState(null);
  const [attachmentsOpen, setAttachmentsOpen] = useState(false);
  // The item asked for last: an older item's reply is not shown.
  const messageToken = useRef(0);

  const open = (name) => setDialogs((d) => ({ ...d, [name]: true }));
  const close = (name) => setDialogs((d) => ({ ...d, [name]: false }));

  // ---- streamed records ----

  const { takesRows } = listing;
  const applyLine = useCallback(
    (payload) => {
      const r = parseRecordLine(payload);
      if (r === null) return;
      if (r.kind === 'invalid') {
        console.log('Failed to parse stream JSON:', r.error);
      } else if (r.kind === 'message') {
        if (takesRows()) ws.appendMessage(r.message);
      } else if (r.kind === 'folder') {
        ws.applyFolder(r.pstPath, r.folder);
      }
    },
    [ws, takesRows],
  );

  useAttached(
    (live) => onSidecarLog(live(applyLine)),
    (e) => console.log('Failed to listen to the engine:', e),
  );

  // ---- archives ----

  const importArchive = useCallback(
    async (path, isCorrupt) => {
      setImports((n) => n + 1);
      const archive = ws.addPlaceholder(path, isCorrupt);
      let ok = false;
      let failure = '';
      try {
        const r = readFolderStreamReply(await executeRead(listFoldersRequest(path, isCorrupt)));
        ok = r.success;
        if (!ok) failure = r.error || IMPORT_REFUSED;
        // A tree that is not whole is no success.
        const unplaced = ws.unplacedFolders(archive);
        if (ok && unplaced > 0) {
          ok = false;
          failure = `${unplaced} folders whose parent folder never arrived`;
          console.log('Import error:', failure);
        }
      } catch (e) {
        console.log('Import error:', e);
        failure = IMPORT_UNANSWERED;
      }
      ws.setStatus(archive, ok ? 'ready' : 'failed', failure);
      setImports((n) => n - 1);
      return ok;
    },
    [ws],
  );
  const drop = useDropImport(importArchive);

  // No item selected; a reply still on its way is not shown.
  const clearReader = useCallback(() => {
    messageToken.current += 1;
    setSelectedMessageId(null);
    setMessageDetail(null);
    setReaderFailed(false);
    setPreviewAttachment(null);
  }, []);

  const removeArchive = (id) => {
    ws.removeArchive(id);
    if (id === listing.selection.current.archiveId) {
      clearReader();
      listing.clear();
    }
  };

  // ---- listing ----

  const { select, loadMore: loadMoreMessages } = listing;
  const selectFolder = useCallback(
    (folderId, archiveId) => {
      clearReader();
      return select(folderId, archiveId);
    },
    [select, clearReader],
  );

  // ---- the reader ----

  const selectMessage = useCallback(
    async (entryId) => {
      const archiveId = listing.selection.current.archiveId;
      if (!archiveId) return;
      messageToken.current += 1;
      const token = messageToken.current;
      setSelectedMessageId(entryId);
      setMessageDetail(null);
      setReaderFailed(false);
      setAttachmentsOpen(false);
      setPreviewAttachment(null);
      const archive = ws.archive(archiveId);
      try {
        const reply = await executeRead(
          getMessageRequest(archiveId, entryId, archive ? archive.isCorrupt : undefined),
          {
            textPieces: true,
          },
        );
        if (token !== messageToken.current) return;
        const detail = readMessageDetail(reply);
        if (detail) setMessageDetail(detail);
        else setReaderFailed(true);
      } catch (e) {
        console.log('Get message error:', e);
        if (token === messageToken.current) setReaderFailed(true);
      }
    },
    [ws, listing.selection],
  );

  // Stable, so that the folder pane is not drawn again when only the rows
  // of the list change.
  const toggleArchive = useCallback((id) => ws.toggleArchive(id), [ws]);
  const retryImport = useCallback((a) => importArchive(a.id, a.isCorrupt), [importArchive]);

  // ---- derived ----

  // The workspace keeps each derived list until what it comes from changes.
  const treeVersion = ws.treeVersion;
  const rows = ws.rows();
  const visibleMessages = ws.search(searchText);
  const selectedArchive = selectedArchiveId ? ws.archive(selectedArchiveId) : undefined;
  const selectedFolder = ws.findFolder(selectedFolderId, selectedArchiveId);
  const folderName = selectedFolder ? selectedFolder.name : null;
  const allPstFiles = ws.archiveList();
  const importedFiles = useMemo(
    () => allPstFiles.map((a) => ({ id: a.id, name: a.name, status: a.status, failure: a.failure })),
    [allPstFiles],
  );
  const loading = imports > 0 || listState === 'loading' || moreState === 'loading';
  // An item chosen whose reply has not come yet.
  const opening = selectedMessageId !== null && messageDetail === null && !readerFailed;
  const hasArchives = ws.archives.length > 0;
  const isCorrupt = selectedArchive ? selectedArchive.isCorrupt : undefined;
  // Fresh lists whenever the tree changes, for dialogs that compare them.
  const pstFolders = ws.topFolders(selectedArchiveId);

  return (
    <div
      data-testid="main-window"
      className="relative w-full h-screen flex flex-col bg-[#f6f6f6] border border-[#c1c1c1] rounded-[10px] overflow-hidden"
      {...drop.pageDrag}
    >
      <TitleBar onClose={() => open('quit')} />
      <Toolbar
        hasArchives={hasArchives}
        searchText={searchText}
        onSearch={setSearchText}
        onImport={() => open('import')}
        onExport={() => open('export')}
        onMigrate={() => open('migration')}
        onHelp={() => open('help')}
        onInfo={() => open('about')}
      />
      <div className="flex-1 flex min-h-0">
        <PaneBoundary name="folder pane" resetKey={treeVersion} className="shrink-0" style={{ width: folderPaneWidth }}>
          <FolderPane
            rows={rows}
            width={folderPaneWidth}
            selectedArchiveId={selectedArchiveId}
            selectedFolderId={selectedFolderId}
            onToggle={toggleArchive}
            onSelect={selectFolder}
            onRetry={retryImport}
          />
        </PaneBoundary>
        <Divider testId="folder-divider" onMouseDown={startResize('folders')} />
        <PaneBoundary name="message list" resetKey={version} className="shrink-0" style={{ width: listPaneWidth }}>
          <MessageList
            width={listPaneWidth}
            folderName={folderName}
            messages={visibleMessages}
            selectedMessageId={selectedMessageId}
            onSelect={selectMessage}
            showLoadMore={hasMore && ws.messages.length > 0 && searchText === '' && listState !== 'failed'}
            loadingMore={moreState === 'loading' || listState === 'loading'}
            listFailed={listState === 'failed'}
            listWaiting={listState === 'loading'}
            waitingFor={liveRuns[0] ?? null}
            moreFailed={moreState === 'failed'}
            onLoadMore={loadMoreMessages}
            onRetry={() => selectFolder(listing.selection.current.folderId, listing.selection.current.archiveId)}
          />
        </PaneBoundary>
        <Divider testId="list-divider" onMouseDown={startResize('list')} />
        <div data-testid="reader-pane" className="flex-1 min-w-0 bg-white overflow-y-auto">
          <PaneBoundary name="reader" resetKey={messageDetail} className="h-full">
            <Reader
              detail={messageDetail}
              loading={loading || opening}
              noArchives={!hasArchives}
              failed={readerFailed}
              onRetry={() => selectedMessageId && selectMessage(selectedMessageId)}
              attachmentsOpen={attachmentsOpen}
              onToggleAttachments={() => setAttachmentsOpen((o) => !o)}
              onPreview={setPreviewAttachment}
              resizing={resizing}
              waitingFor={opening ? (liveRuns[0] ?? null) : null}
            />
          </PaneBoundary>
        </div>
      </div>

      <ImportDialog
        isOpen={dialogs.import}
        onClose={() => close('import')}
        onImport={importArchive}
        onDelete={removeArchive}
        importedFiles={importedFiles}
        isLoading={loading}
      />
      <ExportDialog
        isOpen={dialogs.export}
        onClose={() => close('export')}
        selectedPstPath={selectedArchiveId ?? undefined}
        isCorrupt={isCorrupt}
        pstFolders={pstFolders}
        allPstFiles={allPstFiles}
      />
      <MigrationDialog
        isOpen={dialogs.migration}
        onClose={() => close('migration')}
        selectedPstPath={selectedArchiveId ?? undefined}
        isCorrupt={isCorrupt}
        pstFolders={pstFolders}
      />
      <HelpDialog isOpen={dialogs.help} onClose={() => close('help')} />
      <AboutDialog isOpen={dialogs.about} onClose={() => close('about')} />
      <QuitConfirmDialog
        isOpen={dialogs.quit}
        onClose={() => close('quit')}
        onConfirm={() => closeWindow().catch((e) => console.log(e))}
      />
      <AttachmentPreviewDialog
        isOpen={previewAttachment !== null}
        attachment={previewAttachment}
        pstPath={selectedArchiveId}
        entryId={selectedMessageId}
        isCorrupt={isCorrupt}
        onClose={() => setPreviewAttachment(null)}
      />

      {drop.dragActive && <DropOverlay />}
      {drop.toastText !== null && <Toast text={drop.toastText} busy={drop.busy} />}
    </div>
  );
}

function Divider({ onMouseDown, testId }) {
  return (
    <div
      data-testid={testId}
      onMouseDown={onMouseDown}
      className="group relative z-10 w-[5px] -mx-[2px] shrink-0 cursor-col-resize flex justify-center"
    >
      <div className="w-px h-full bg-[#d1d1d1] group-hover:bg-[#007aff]" />
    </div>
  );
}
