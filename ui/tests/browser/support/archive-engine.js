// An engine double for the browse requests, from a description of archives:
//   archives: { [path]: {
//     root: { id, name },
//     folders: [{ id, parent, name, count }]   streamed in this order
//     messages: { [folderId]: rows }            rows as makeMessages gives
//     items: { [entryId]: get-message reply }
//     attachments: { [entryId]: { [index]: { base64, mimeType } | { error } } } } }
// Saved attachments are kept in `saved` (path -> bytes as base64).
export function makeMessages(n, prefix = 'm', extra = () => ({})) {
  return Array.from({ length: n }, (_, i) => ({
    entry_id: `${prefix}${i}`,
    sender: `Sender ${i}`,
    subject: `${prefix} subject ${i}`,
    date: '2024-03-05T10:20:30Z',
    has_attachments: i % 7 === 0,
    ...extra(i),
  }));
}

export const folderLine = (pstPath, f) =>
  'PROGRESS_JSON:' +
  JSON.stringify({
    pstPath,
    folder: { entry_id: f.id, name: f.name, is_root: !!f.root, parent_id: f.parent ?? '', count: f.count ?? 0 },
  });

export const messageLine = (m) => 'PROGRESS_JSON:' + JSON.stringify({ type: 'message', message: m });

export function archiveEngine(archives, saved = new Map()) {
  const find = (req) => archives[req.PstPath];
  return {
    saved,
    'list-folders-streaming': async (req, ctx) => {
      const a = find(req);
      if (!a) return { success: false, error: 'cannot open the file' };
      ctx.emit(folderLine(req.PstPath, { ...a.root, root: true }));
      for (const f of a.folders || []) ctx.emit(folderLine(req.PstPath, f));
      return { success: true };
    },
    'list-messages': async (req, ctx) => {
      const a = find(req);
      const rows = (a && a.messages && a.messages[req.FolderName]) || [];
      const page = rows.slice(req.Skip, req.Skip + req.Take);
      for (const m of page) ctx.emit(messageLine(m));
      return { success: true, count: page.length };
    },
    'get-message': async (req) => {
      const a = find(req);
      const item = a && a.items && a.items[req.EntryId];
      return item || { error: 'no such item' };
    },
    'preview-attachment': async (req) => {
      const a = find(req);
      const att = a && a.attachments && a.attachments[req.EntryId] && a.attachments[req.EntryId][req.AttachmentIndex];
      if (!att) return { error: 'no such attachment' };
      if (att.error) return { error: att.error };
      return { success: true, base64: att.base64, mimeType: att.mimeType };
    },
    'save-attachment': async (req) => {
      const a = find(req);
      const att = a && a.attachments && a.attachments[req.EntryId] && a.attachments[req.EntryId][req.AttachmentIndex];
      if (!att || att.error) return { error: 'cannot read the attachment' };
      saved.set(req.SavePath, att.base64);
      return { success: true };
    },
  };
}

// A small archive with every kind of item.
export const PNG_1PX =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
export const PDF_MIN = Buffer.from(
  '%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n',
).toString('base64');

export function demoArchive(path = '/data/mail.pst', counts = { inbox: 3 }) {
  return {
    [path]: {
      root: { id: 'R', name: 'Personal Folders' },
      folders: [
        { id: 'TOP', parent: 'R', name: 'Top of Personal Folders' },
        { id: 'IN', parent: 'TOP', name: 'Inbox', count: counts.inbox },
        { id: 'SUB', parent: 'IN', name: 'Receipts', count: 1 },
        { id: 'CAL', parent: 'TOP', name: 'Calendar', count: 1 },
      ],
      messages: { IN: makeMessages(counts.inbox, 'in'), SUB: makeMessages(1, 'sub'), CAL: makeMessages(1, 'cal') },
      items: {},
      attachments: {},
    },
  };
}
