// The replies that the pages read, and the records they are built from.
import { formatDateTime } from './dates.js';
import { replyText, textLength, withJoinedTexts } from './longText.js';
import { PAGE_SIZE } from './requests.js';
import { shownName } from './text.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

// A list row from a streamed message record.
export function messageSummary(message) {
  const from = shownName(message.sender);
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
  const node = { id: String(folder.entry_id ?? ''), name: shownName(folder.name), children: [] };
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
// key "subject". The subject, the body and the HTML body may stay texts in
// pieces (longText.js); any other text in pieces is joined.
export function readMessageDetail(reply) {
  if (!isObject(reply) || !Object.prototype.hasOwnProperty.call(reply, 'subject')) return null;
  const r = withJoinedTexts({ ...reply, subject: '', body: '', html_body: '' });
  const attachments = Array.isArray(r.attachments)
    ? r.attachments.filter(isObject).map((a) => ({ index: a.index, name: shownName(a.name) }))
    : [];
  return {
    subject: replyText(reply.subject),
    from: shownName(r.from),
    to: shownName(r.to),
    body: replyText(reply.body),
    html_body: replyText(reply.html_body),
    rawDate: text(r.date),
    date: formatDateTime(r.date),
    message_class: text(r.message_class),
    extra_data: isObject(r.extra_data) ? r.extra_data : undefined,
    attachments,
  };
}

// The preview reply: { error } | { preview: { base64, mimeType } } | {}.
// The base64 text may stay a text in pieces (longText.js).
export function readPreviewReply(reply) {
  if (!isObject(reply)) return {};
  const r = withJoinedTexts({ ...reply, base64: '' });
  if (typeof r.error === 'string' && r.error !== '') return { error: r.error };
  const base64 = replyText(reply.base64);
  if (r.success === true && textLength(base64) > 0) {
    return { preview: { base64, mimeType: text(r.mimeType) } };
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
