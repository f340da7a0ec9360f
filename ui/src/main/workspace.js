// The main window's archives, folder trees and message list. Streamed
// records are applied here one at a time as they arrive; the window draws
// the model at most once a frame (see subscribe), so tens of thousands of
// records do not cost a render each.
import { fileNameOf, folderNode, messageSummary, shownName } from '../protocol/index.js';

export const TEMP_ROOT = 'temp_loading';

function placeholderName(path) {
  const name = fileNameOf(path);
  return name === '' ? 'Loading...' : name;
}

function newArchive(id, name, isCorrupt) {
  const archive = {
    id,
    name,
    rootId: TEMP_ROOT,
    expanded: true,
    folders: [],
    status: 'loading', // 'loading' | 'ready' | 'failed'
    failure: '', // why a failed import failed
    nodes: new Map(), // folder id -> node, every level
    orphans: new Map(), // parent id -> nodes waiting for that parent
  };
  if (typeof isCorrupt === 'boolean') archive.isCorrupt = isCorrupt;
  return archive;
}

export class Workspace {
  constructor(schedule = (fn) => requestAnimationFrame(fn)) {
    this.archives = [];
    this.messages = [];
    this.messageIds = new Set();
    this._rowKeys = 0;
    this.version = 0;
    this.treeVersion = 0; // changes of archives and folders only
    this._listeners = new Set();
    this._schedule = schedule;
    this._scheduled = false;
    this._pending = false;
    this._cache = new Map();
  }

  // The value of `compute` for `slot` and `arg`, worked out again only after
  // a change (of the tree alone when `tree`) or for another `arg`: the
  // window's derived lists keep their identity between changes, so what is
  // drawn from them is not drawn again. One value is kept per slot.
  _cached(slot, tree, compute, arg = null) {
    const version = tree ? this.treeVersion : this.version;
    const hit = this._cache.get(slot);
    if (hit && hit.version === version && hit.arg === arg) return hit.value;
    const value = compute();
    this._cache.set(slot, { version, arg, value });
    return value;
  }

  // ---- change notification, once a frame ----

  subscribe = (fn) => {
    this._listeners.add(fn);
    return () => this._listeners.delete(fn);
  };

  getVersion = () => this.version;

  changed(tree = false) {
    this.version += 1;
    if (tree) this.treeVersion += 1;
    this._pending = true;
    if (this._scheduled) return;
    this._scheduled = true;
    this._schedule(() => {
      this._scheduled = false;
      this.flush();
    });
  }

  // Tells the window now of changes not yet told, instead of at the next
  // frame: for a reply, whose records are all in.
  flush() {
    if (!this._pending) return;
    this._pending = false;
    for (const fn of Array.from(this._listeners)) fn();
  }

  // ---- archives ----

  archive(id) {
    return this.archives.find((a) => a.id === id);
  }

  // Puts a placeholder at the end; a loaded path loses its folders and moves
  // to the end.
  addPlaceholder(path, isCorrupt) {
    this.archives = this.archives.filter((a) => a.id !== path);
    const archive = newArchive(path, placeholderName(path), isCorrupt);
    this.archives.push(archive);
    this.changed(true);
    return archive;
  }

  // failure: why a failed import failed, as the archive's row shows it.
  setStatus(archive, status, failure = '') {
    if (!this.archives.includes(archive)) return;
    archive.status = status;
    archive.failure = status === 'failed' ? failure : '';
    this.changed(true);
  }

  removeArchive(id) {
    const before = this.archives.length;
    this.archives = this.archives.filter((a) => a.id !== id);
    if (this.archives.length !== before) this.changed(true);
  }

  toggleArchive(id) {
    const a = this.archive(id);
    if (!a) return;
    a.expanded = !a.expanded;
    this.changed(true);
  }

  // A folder record. A folder whose parent has not arrived waits for it; a
  // folder already placed is not added again.
  applyFolder(pstPath, folder) {
    let archive = this.archive(pstPath);
    if (folder.is_root === true) {
      if (!archive) {
        archive = newArchive(pstPath, '', undefined);
        archive.status = 'ready';
        this.archives.push(archive);
      }
      archive.name = shownName(folder.name);
      archive.rootId = String(folder.entry_id ?? '');
      this._adopt(archive, archive.rootId, null);
      this.changed(true);
      return;
    }
    if (!archive) return;
    const node = folderNode(folder);
    if (archive.nodes.has(node.id)) return;
    const parentId = String(folder.parent_id ?? '');
    if (parentId === archive.rootId && archive.rootId !== TEMP_ROOT) {
      this._place(archive, node, null);
    } else if (archive.nodes.has(parentId)) {
      this._place(archive, node, archive.nodes.get(parentId));
    } else {
      const waiting = archive.orphans.get(parentId);
      if (waiting) {
        if (!waiting.some((n) => n.id === node.id)) waiting.push(node);
      } else {
        archive.orphans.set(parentId, [node]);
      }
      return;
    }
    this.changed(true);
  }

  // Places a folder and then the folders that waited for it, and theirs in
  // turn, without recursion: a chain of any depth is placed whole.
  _place(archive, node, parent) {
    const todo = [[node, parent]];
    while (todo.length > 0) {
      const [next, under] = todo.pop();
      if (archive.nodes.has(next.id)) continue;
      archive.nodes.set(next.id, next);
      (under ? under.children : archive.folders).push(next);
      const waiting = archive.orphans.get(next.id);
      if (!waiting) continue;
      archive.orphans.delete(next.id);
      // Reversed onto the stack, so that they are placed in arrival order.
      for (let i = waiting.length - 1; i >= 0; i -= 1) todo.push([waiting[i], next]);
    }
  }

  // Places the folders that waited for `id` (the root's, under the archive).
  _adopt(archive, id, parent) {
    const waiting = archive.orphans.get(id);
    if (!waiting) return;
    archive.orphans.delete(id);
    for (const child of waiting) this._place(archive, child, parent);
  }

  // How many streamed folders of an archive are not in its tree: their
  // parent never arrived.
  unplacedFolders(archive) {
    let n = 0;
    for (const waiting of archive.orphans.values()) n += waiting.length;
    return n;
  }

  // The folder with an id in the archive with an id: folders of two
  // archives may share ids, so a folder is always sought in its own archive.
  findFolder(id, archiveId) {
    if (id == null || archiveId == null) return null;
    const archive = this.archive(archiveId);
    return (archive && archive.nodes.get(id)) || null;
  }

  // The rows of the folder pane: each archive, then (when expanded) its
  // folders in pre-order with their level.
  rows() {
    return this._cached('rows', true, () => this._rows());
  }

  // The archives, as a list of its own for each state of the tree.
  archiveList() {
    return this._cached('archives', true, () => this.archives.slice());
  }

  // The top folders of an archive, as a list of its own for each state of
  // the tree; empty for an archive not loaded.
  topFolders(archiveId) {
    return this._cached(
      'folders',
      true,
      () => {
        const archive = archiveId ? this.archive(archiveId) : undefined;
        return archive ? archive.folders.slice() : [];
      },
      archiveId,
    );
  }

  // The listed rows whose subject or sender holds `text` (any case).
  search(text) {
    if (text === '') return this.messages;
    const needle = text.toLowerCase();
    return this._cached('search', false, () => this.messages.filter((m) => m.search.includes(needle)), needle);
  }

  // Pre-order without recursion, so that a tree of any depth is drawn.
  _rows() {
    const out = [];
    for (const archive of this.archives) {
      out.push({ kind: 'archive', archive, key: 'a\u0000' + archive.id });
      if (!archive.expanded) continue;
      const todo = [];
      for (let i = archive.folders.length - 1; i >= 0; i -= 1) todo.push([archive.folders[i], 0]);
      while (todo.length > 0) {
        const [node, level] = todo.pop();
        out.push({ kind: 'folder', archive, node, level, key: 'f\u0000' + archive.id + '\u0000' + node.id });
        for (let i = node.children.length - 1; i >= 0; i -= 1) todo.push([node.children[i], level + 1]);
      }
    }
    return out;
  }

  // ---- messages ----

  clearMessages() {
    this.messages = [];
    this.messageIds = new Set();
    this.changed();
  }

  messageCount() {
    return this.messages.length;
  }

  // Drops the rows from row `first` on.
  dropMessagesFrom(first) {
    if (first >= this.messages.length) return;
    for (const row of this.messages.slice(first)) if (row.id !== '') this.messageIds.delete(row.id);
    this.messages = this.messages.slice(0, first);
    this.changed();
  }

  // Appends a row unless one with that id is listed; a row without an
  // entry id is always its own row. Every row gets a key of its own.
  appendMessage(message) {
    const row = messageSummary(message);
    if (row.id !== '') {
      if (this.messageIds.has(row.id)) return false;
      this.messageIds.add(row.id);
    }
    this._rowKeys += 1;
    row.key = row.id !== '' ? 'e' + row.id : 'n' + this._rowKeys;
    row.search = row.subject.toLowerCase() + '\u0000' + row.from.toLowerCase();
    this.messages.push(row);
    this.changed();
    return true;
  }
}
