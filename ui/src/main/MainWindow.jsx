// The main window: title bar, toolbar and the three panes (archives and
// folders, message list, reader), every dialog mounted once, the drop
// import, and the engine records read from "sidecar-log".
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';
import { CircleAlert, CircleCheck, FolderOpen, LoaderCircle } from 'lucide-react';
import { closeWindow, invoke, onFileDrop, onSidecarLog } from '../platform/index.js';
import {
  fileNameOf,
  getMessageRequest,
  listFoldersRequest,
  listMessagesRequest,
  PAGE_SIZE,
  parseRecordLine,
  readFolderStreamReply,
  readListReply,
  readMessageDetail,
} from '../protocol/index.js';
import { execute, isTermination } from './engine.js';
import { Workspace } from './workspace.js';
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

const TOAST_MS = 4000;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Attaches a listener once for the life of the component; `attach(live)`
// resolves with the function that detaches it, and wraps its handlers in
// `live`, which lets them act only while the component is mounted. Safe
// against the double mount of React's development checks: a listener that
// arrives after its effect was cleaned up is detached at once and hears
// nothing meanwhile.
function useAttached(attach, onFailure) {
  useEffect(() => {
    let detach = null;
    let gone = false;
    const live =
      (fn) =>
      (...args) => {
        if (!gone) fn(...args);
      };
    attach(live)
      .then((d) => {
        if (gone) d();
        else detach = d;
      })
      .catch(onFailure);
    return () => {
      gone = true;
      if (detach) detach();
    };
    // attach and onFailure are read once, at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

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

  const [selectedArchiveId, setSelectedArchiveId] = useState(null);
  const [selectedFolderId, setSelectedFolderId] = useState(null);
  const [selectedMessageId, setSelectedMessageId] = useState(null);
  const [messageDetail, setMessageDetail] = useState(null);
  const [readerFailed, setReaderFailed] = useState(false);
  const [hasMore, setHasMore] = useState(true);
  const [imports, setImports] = useState(0);
  const [listState, setListState] = useState('idle'); // idle | loading | failed
  const [moreState, setMoreState] = useState('idle'); // idle | loading | failed
  const [searchText, setSearchText] = useState('');
  const [folderPaneWidth, setFolderPaneWidth] = useState(250);
  const [listPaneWidth, setListPaneWidth] = useState(320);
  const [resizing, setResizing] = useState(false);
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
  const [dragActive, setDragActive] = useState(false);
  const [toastText, setToastText] = useState(null);
  const [dropImportBusy, setDropImportBusy] = useState(0);

  // What the latest selection is, for replies that come back later.
  const sel = useRef({ token: 0, archiveId: null, folderId: null, skip: 0, messageToken: 0 });
  // One listing at a time goes to the engine: message records name neither
  // folder nor request, and the page hears a reply only after everything
  // that came in the same batch, so every row that arrives belongs to the
  // listing in flight. A listing asked for meanwhile waits (the newest
  // replaces an older one that has not gone yet) and goes when the one in
  // flight has its reply.
  const listing = useRef({ inFlight: null, waiting: null });
  const dragDepth = useRef(0);

  const open = (name) => setDialogs((d) => ({ ...d, [name]: true }));
  const close = (name) => setDialogs((d) => ({ ...d, [name]: false }));

  // ---- streamed records ----

  const applyLine = useCallback(
    (payload) => {
      const r = parseRecordLine(payload);
      if (r === null) return;
      if (r.kind === 'invalid') {
        console.log('Failed to parse stream JSON:', r.error);
      } else if (r.kind === 'message') {
        const head = listing.current.inFlight;
        if (head && head.token === sel.current.token) ws.appendMessage(r.message);
      } else if (r.kind === 'folder') {
        ws.applyFolder(r.pstPath, r.folder);
      }
    },
    [ws],
  );
  // For measuring: records handed in at once, and what the window holds.
  useEffect(() => {
    window.__qmFeedRecords = (lines) => {
      for (const line of lines) {
        const r = parseRecordLine(line);
        if (r && r.kind === 'folder') ws.applyFolder(r.pstPath, r.folder);
        else if (r && r.kind === 'message') ws.appendMessage(r.message);
      }
    };
    window.__qmCounts = () => ({
      folders: ws.archives.reduce((n, a) => n + a.nodes.size, 0),
      messages: ws.messages.length,
    });
  }, [ws]);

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
      try {
        const reply = await execute(listFoldersRequest(path, isCorrupt));
        ok = readFolderStreamReply(reply).success;
      } catch (e) {
        console.log('Import error:', e);
      }
      ws.setStatus(archive, ok ? 'ready' : 'failed');
      setImports((n) => n - 1);
      return ok;
    },
    [ws],
  );

  const clearSelection = () => {
    sel.current = {
      ...sel.current,
      token: sel.current.token + 1,
      archiveId: null,
      folderId: null,
      messageToken: sel.current.messageToken + 1,
    };
    setSelectedArchiveId(null);
    setSelectedFolderId(null);
    setSelectedMessageId(null);
    setMessageDetail(null);
    setReaderFailed(false);
    setPreviewAttachment(null);
    setListState('idle');
    setMoreState('idle');
    ws.clearMessages();
  };

  const removeArchive = (id) => {
    ws.removeArchive(id);
    if (id === sel.current.archiveId) clearSelection();
  };

  // ---- listing ----

  // Resolves with the reply read, or null when a newer selection has
  // superseded the listing.
  const listPage = useCallback(
    (token, archiveId, folderId, skip) =>
      new Promise((resolve) => {
        const q = listing.current;
        if (q.waiting) q.waiting.resolve(null);
        q.waiting = { token, archiveId, folderId, skip, resolve };
        const sendNext = () => {
          const job = q.waiting;
          q.waiting = null;
          if (!job) return;
          if (job.token !== sel.current.token) {
            job.resolve(null);
            sendNext();
            return;
          }
          q.inFlight = job;
          const archive = ws.archive(job.archiveId);
          execute(listMessagesRequest(job.archiveId, job.folderId, archive ? archive.isCorrupt : undefined, job.skip))
            .then(readListReply, (e) => {
              console.log(job.skip === 0 ? 'List messages error:' : 'Load more messages error:', e);
              return { success: false };
            })
            .then((r) => {
              q.inFlight = null;
              job.resolve(job.token === sel.current.token ? r : null);
              sendNext();
            });
        };
        if (!q.inFlight) sendNext();
      }),
    [ws],
  );

  // A page's reply follows its rows: they are drawn with it, at once,
  // rather than at the next frame.
  const showPage = useCallback(
    (r, setState) =>
      flushSync(() => {
        ws.flush();
        if (r.success) {
          if (r.last) setHasMore(false);
          setState('idle');
        } else {
          setState('failed');
        }
      }),
    [ws],
  );

  const selectFolder = useCallback(
    async (folderId, archiveId) => {
      const token = sel.current.token + 1;
      sel.current = { ...sel.current, token, archiveId, folderId, skip: 0, messageToken: sel.current.messageToken + 1 };
      setSelectedFolderId(folderId);
      setSelectedArchiveId(archiveId);
      setSelectedMessageId(null);
      setMessageDetail(null);
      setReaderFailed(false);
      setPreviewAttachment(null);
      setHasMore(true);
      setMoreState('idle');
      setListState('loading');
      ws.clearMessages();
      const r = await listPage(token, archiveId, folderId, 0);
      if (r !== null) showPage(r, setListState);
    },
    [ws, listPage, showPage],
  );

  const loadMoreMessages = useCallback(async () => {
    const { token, archiveId, folderId, skip } = sel.current;
    if (!archiveId || !folderId) return;
    const next = skip + PAGE_SIZE;
    setMoreState('loading');
    const r = await listPage(token, archiveId, folderId, next);
    if (r === null) return;
    if (r.success) sel.current = { ...sel.current, skip: next };
    showPage(r, setMoreState);
  }, [listPage, showPage]);

  // ---- the reader ----

  const selectMessage = useCallback(
    async (entryId) => {
      const archiveId = sel.current.archiveId;
      if (!archiveId) return;
      const messageToken = sel.current.messageToken + 1;
      sel.current = { ...sel.current, messageToken };
      setSelectedMessageId(entryId);
      setMessageDetail(null);
      setReaderFailed(false);
      setAttachmentsOpen(false);
      setPreviewAttachment(null);
      const archive = ws.archive(archiveId);
      try {
        const reply = await execute(getMessageRequest(archiveId, entryId, archive ? archive.isCorrupt : undefined));
        if (messageToken !== sel.current.messageToken) return;
        const detail = readMessageDetail(reply);
        if (detail) setMessageDetail(detail);
        else setReaderFailed(true);
      } catch (e) {
        console.log('Get message error:', e);
        if (messageToken === sel.current.messageToken) setReaderFailed(true);
      }
    },
    [ws],
  );

  // ---- drop import ----

  const importDroppedPaths = useCallback(
    async (paths) => {
      setDropImportBusy((n) => n + 1);
      setToastText('Scanning files and folders for PST / OST archives...');
      const later = () => setTimeout(() => setToastText(null), TOAST_MS);
      try {
        const found = await invoke('scan_paths_for_pst_files', { paths });
        const list = Array.isArray(found) ? found : [];
        if (list.length === 0) {
          setToastText('No .pst or .ost files were found in the dropped item(s).');
          later();
          return;
        }
        let failed = 0;
        for (let i = 0; i < list.length; i += 1) {
          const name = fileNameOf(list[i]) || list[i];
          setToastText(`Importing (${i + 1}/${list.length}): ${name}...`);
          if (!(await importArchive(list[i], false))) failed += 1;
        }
        const n = list.length;
        if (failed === 0) setToastText(`Successfully imported ${n} file${n > 1 ? 's' : ''}!`);
        else if (failed === n) setToastText(`Could not import ${n === 1 ? 'the file' : `any of the ${n} files`}.`);
        else setToastText(`Imported ${n - failed} of ${n} files; ${failed} could not be imported.`);
        later();
      } catch (e) {
        console.log('Drop import error:', e);
        setToastText('Error scanning or importing dropped files.');
        later();
      } finally {
        setDropImportBusy((n) => n - 1);
      }
    },
    [importArchive],
  );
  const dropRef = useRef(importDroppedPaths);
  dropRef.current = importDroppedPaths;

  useAttached(
    (live) =>
      onFileDrop({
        enter: live(() => setDragActive(true)),
        leave: live(() => setDragActive(false)),
        drop: live((paths) => {
          setDragActive(false);
          if (paths.length > 0) dropRef.current(paths);
        }),
      }),
    (e) => console.log('Failed to attach the window drop events:', e),
  );

  const pageDrag = {
    onDragEnter: (e) => {
      e.preventDefault();
      e.stopPropagation();
      dragDepth.current += 1;
      if (e.dataTransfer && e.dataTransfer.items && e.dataTransfer.items.length > 0) setDragActive(true);
    },
    onDragLeave: (e) => {
      e.preventDefault();
      e.stopPropagation();
      dragDepth.current -= 1;
      if (dragDepth.current <= 0) {
        dragDepth.current = 0;
        setDragActive(false);
      }
    },
    onDragOver: (e) => {
      e.preventDefault();
      e.stopPropagation();
    },
    onDrop: (e) => {
      e.preventDefault();
      e.stopPropagation();
      setDragActive(false);
      dragDepth.current = 0;
      const files = Array.from((e.dataTransfer && e.dataTransfer.files) || []);
      const paths = files.map((f) => f.path || f.name).filter((p) => p);
      if (paths.length > 0) importDroppedPaths(paths);
    },
  };

  // ---- pane dividers ----

  const startResize = (which) => (e) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = which === 'folders' ? folderPaneWidth : listPaneWidth;
    setResizing(true);
    document.body.style.cursor = 'col-resize';
    const move = (ev) => {
      const w = w0 + (ev.clientX - x0);
      if (which === 'folders') setFolderPaneWidth(clamp(w, 150, 500));
      else setListPaneWidth(clamp(w, 200, 600));
    };
    const up = () => {
      setResizing(false);
      document.body.style.cursor = '';
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  };

  // Stable, so that the folder pane is not drawn again when only the rows
  // of the list change.
  const toggleArchive = useCallback((id) => ws.toggleArchive(id), [ws]);
  const retryImport = useCallback((a) => importArchive(a.id, a.isCorrupt), [importArchive]);

  // ---- derived ----

  // eslint-disable-next-line react-hooks/exhaustive-deps
  const treeVersion = ws.treeVersion;
  const rows = useMemo(() => ws.rows(), [ws, treeVersion]);
  const visibleMessages = useMemo(() => {
    if (searchText === '') return ws.messages;
    const needle = searchText.toLowerCase();
    return ws.messages.filter((m) => m.search.includes(needle));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ws, version, searchText]);
  const selectedArchive = selectedArchiveId ? ws.archive(selectedArchiveId) : undefined;
  const folderName = useMemo(() => {
    const f = ws.findFolder(selectedFolderId);
    return f ? f.name : null;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ws, treeVersion, selectedFolderId]);
  const importedFiles = useMemo(
    () => ws.archives.map((a) => ({ id: a.id, name: a.name })),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ws, treeVersion],
  );
  const loading = imports > 0 || listState === 'loading' || moreState === 'loading';
  const hasArchives = ws.archives.length > 0;
  const isCorrupt = selectedArchive ? selectedArchive.isCorrupt : undefined;
  // Fresh lists whenever the tree changes, for dialogs that compare them.
  const pstFolders = useMemo(
    () => (selectedArchive ? selectedArchive.folders.slice() : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ws, treeVersion, selectedArchiveId],
  );
  const allPstFiles = useMemo(
    () => ws.archives.slice(),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ws, treeVersion],
  );

  return (
    <div
      data-testid="main-window"
      className="relative w-full h-screen flex flex-col bg-[#f6f6f6] border border-[#c1c1c1] rounded-[10px] overflow-hidden"
      {...pageDrag}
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
            moreFailed={moreState === 'failed'}
            onLoadMore={loadMoreMessages}
            onRetry={() => selectFolder(sel.current.folderId, sel.current.archiveId)}
          />
        </PaneBoundary>
        <Divider testId="list-divider" onMouseDown={startResize('list')} />
        <div data-testid="reader-pane" className="flex-1 min-w-0 bg-white overflow-y-auto">
          <PaneBoundary name="reader" resetKey={messageDetail} className="h-full">
            <Reader
              detail={messageDetail}
              loading={loading}
              noArchives={!hasArchives}
              failed={readerFailed}
              onRetry={() => selectedMessageId && selectMessage(selectedMessageId)}
              attachmentsOpen={attachmentsOpen}
              onToggleAttachments={() => setAttachmentsOpen((o) => !o)}
              onPreview={setPreviewAttachment}
              resizing={resizing}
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

      {dragActive && <DropOverlay />}
      {toastText !== null && <Toast text={toastText} busy={dropImportBusy > 0} />}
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
