// The message list of the selected folder, page by page, with the guard
// that keeps a superseded listing out of it.
//
// One listing at a time goes to the engine: message records name neither
// folder nor request, and the page hears a reply only after everything that
// came in the same batch, so every row that arrives belongs to the listing
// in flight. A listing asked for meanwhile waits (the newest replaces an
// older one that has not gone yet) and goes when the one in flight has its
// reply; the rows of a listing for a selection that is no longer current
// are left out.
import { useCallback, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { executeRead } from '../platform/index.js';
import { listMessagesRequest, PAGE_SIZE, readListReply } from '../protocol/index.js';

export function usePagedListing(ws) {
  const [selectedArchiveId, setSelectedArchiveId] = useState(null);
  const [selectedFolderId, setSelectedFolderId] = useState(null);
  const [hasMore, setHasMore] = useState(true);
  const [listState, setListState] = useState('idle'); // idle | loading | failed
  const [moreState, setMoreState] = useState('idle'); // idle | loading | failed
  // The latest selection, for replies that come back later.
  const sel = useRef({ token: 0, archiveId: null, folderId: null, skip: 0 });
  const queue = useRef({ inFlight: null, waiting: null });

  // Resolves with the reply read, or null when a newer selection has
  // superseded the listing.
  const listPage = useCallback(
    (token, archiveId, folderId, skip) =>
      new Promise((resolve) => {
        const q = queue.current;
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
          // A listing that a run's kill ended goes again: the rows it brought
          // go, or those without an entry id would show twice.
          const firstRow = ws.messageCount();
          const onAgain = () => {
            if (job.token === sel.current.token) ws.dropMessagesFrom(firstRow);
          };
          executeRead(
            listMessagesRequest(job.archiveId, job.folderId, archive ? archive.isCorrupt : undefined, job.skip),
            {
              onAgain,
            },
          )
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

  // Selects a folder and lists its first page.
  const select = useCallback(
    async (folderId, archiveId) => {
      const token = sel.current.token + 1;
      sel.current = { token, archiveId, folderId, skip: 0 };
      setSelectedFolderId(folderId);
      setSelectedArchiveId(archiveId);
      setHasMore(true);
      setMoreState('idle');
      setListState('loading');
      ws.clearMessages();
      const r = await listPage(token, archiveId, folderId, 0);
      if (r !== null) showPage(r, setListState);
    },
    [ws, listPage, showPage],
  );

  const loadMore = useCallback(async () => {
    const { token, archiveId, folderId, skip } = sel.current;
    if (!archiveId || !folderId) return;
    const next = skip + PAGE_SIZE;
    setMoreState('loading');
    const r = await listPage(token, archiveId, folderId, next);
    if (r === null) return;
    if (r.success) sel.current = { ...sel.current, skip: next };
    showPage(r, setMoreState);
  }, [listPage, showPage]);

  // No folder selected, an empty list.
  const clear = useCallback(() => {
    sel.current = { token: sel.current.token + 1, archiveId: null, folderId: null, skip: sel.current.skip };
    setSelectedArchiveId(null);
    setSelectedFolderId(null);
    setListState('idle');
    setMoreState('idle');
    ws.clearMessages();
  }, [ws]);

  // Whether a message record that arrives now belongs to the list.
  const takesRows = useCallback(() => {
    const head = queue.current.inFlight;
    return head !== null && head.token === sel.current.token;
  }, []);

  return {
    selectedArchiveId,
    selectedFolderId,
    hasMore,
    listState,
    moreState,
    selection: sel,
    select,
    loadMore,
    clear,
    takesRows,
  };
}
