// The replies that the pages read, and the records they are built from.
import { formatDateTime } from './dates.js';
import { replyText, withJoinedTexts } from './longText.js';
import { PAGE_SIZE } from './requests.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

// A list row from a streamed message record.
export function messageSummary(message) {
  const from = text(message.sender);
  const subject = text(message.subject);
  return {
    // The empty text for a record without an entry id.
    id: typeof message.entry_id === 'string' || typeof message.entry_id === 'number' ? String(message.entry_id) : '',
    from: from === '' ? 'Unknown' : from,
    subject: subject === '' ? 'No Subject' : subject,
    date: formatDateTime(message.date),
    has_attachments: message.has_attachments === true,
  };
}

// A folder node from a streamed folder record.
export function folderNode(folder) {
  const node = { id: String(folder.entry_id ?? ''), name: text(folder.name), children: [] };
  if (typeof folder.count === 'number') node.count = folder.count;
  return node;
}

// { success, count, last }: last is true when this was the last page.
export function readListReply(reply) {
  const success = isObject(reply) && reply.success === true;
  const count = isObject(reply) && typeof reply.count === 'number' ? reply.count : 0;
  return { success, count, last: success && count < PAGE_SIZE };
}

// A folder stream's reply: failed when it says so.
export function readFolderStreamReply(reply) {
  if (!isObject(reply)) return { success: false, error: '' };
  const error = typeof reply.error === 'string' ? reply.error : '';
  if (reply.success === false || error !== '') return { success: false, error };
  return { success: true };
}

// The MessageDetail of a get-message reply, or null when the reply holds no
// key "subject". `isTextPieces` tells the page API's texts in pieces: the
// body and the HTML body may stay in pieces (longText.js), any other text in
// pieces is joined.
export function readMessageDetail(reply, isTextPieces = () => false) {
  if (!isObject(reply) || !Object.prototype.hasOwnProperty.call(reply, 'subject')) return null;
  const r = withJoinedTexts({ ...reply, body: '', html_body: '' }, isTextPieces);
  const attachments = Array.isArray(r.attachments)
    ? r.attachments.filter(isObject).map((a) => ({ index: a.index, name: text(a.name) }))
    : [];
  return {
    subject: text(r.subject),
    from: text(r.from),
    to: text(r.to),
    body: replyText(reply.body, isTextPieces),
    html_body: replyText(reply.html_body, isTextPieces),
    rawDate: text(r.date),
    date: formatDateTime(r.date),
    message_class: text(r.message_class),
    extra_data: isObject(r.extra_data) ? r.extra_data : undefined,
    attachments,
  };
}

// The preview reply: { error } | { preview: { base64, mimeType } } | {}.
export function readPreviewReply(reply) {
  if (!isObject(reply)) return {};
  if (typeof reply.error === 'string' && reply.error !== '') return { error: reply.error };
  if (reply.success === true && typeof reply.base64 === 'string' && reply.base64 !== '') {
    return { preview: { base64: reply.base64, mimeType: text(reply.mimeType) } };
  }
  return {};
}

// The save reply's error text, or null on success.
export function readSaveReply(reply) {
  if (isObject(reply) && typeof reply.error === 'string' && reply.error !== '') return reply.error;
  return null;
}

// The Thunderbird profiles reply: { profiles } (absent when the reply has
// none) and { error }.
export function readProfilesReply(reply) {
  const out = {};
  if (!isObject(reply)) return out;
  if (Array.isArray(reply.profiles)) {
    out.profiles = reply.profiles.filter(isObject).map((p) => ({ name: text(p.name), path: text(p.path) }));
  }
  if (typeof reply.error === 'string') out.error = reply.error;
  return out;
}
