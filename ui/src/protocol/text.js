// Text rules of the pages: senders, initials, file names, folder kinds,
// search, the mail frame's document and preview kinds.

// The sender or recipient line. Each entry of a list (separated by ";")
// that holds "CN=" shows what follows its last "CN="; other entries stay as
// they are.
export function formatSender(value) {
  if (typeof value !== 'string' || value === '') return 'Unknown Sender';
  if (!value.includes('CN=')) return value;
  const entries = value.split(';');
  const shown = entries.map((entry) => {
    const i = entry.lastIndexOf('CN=');
    return i < 0 ? entry.trim() : entry.slice(i + 3);
  });
  return entries.length === 1 ? shown[0] : shown.filter((e) => e.trim() !== '').join('; ');
}

// Up to two letters for the initials badge.
export function senderInitials(value) {
  const shown = formatSender(value).trim();
  if (shown === '') return '?';
  const parts = shown.split(/[\s.@]+/);
  if (parts.length >= 2 && parts[0] !== '' && parts[1] !== '') {
    return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
  }
  return Array.from(shown).slice(0, 2).join('').toUpperCase();
}

// Characters that are not drawn and can make a name read as another: every
// default-ignorable one, the bidirectional controls among them (embeddings,
// overrides, isolates, marks: "invoice\u202Efdp.exe" reads
// "invoiceexe.pdf"), zero-width spaces and joiners, fillers, soft hyphens,
// variation selectors and tags.
const HIDDEN = /\p{Default_Ignorable_Code_Point}/gu;
// Runs of blanks (white space of every width and the braille blank), which
// push a name's real end out of sight ("scan.pdf" + 40 ideographic spaces
// + ".exe").
const BLANK_RUNS = /[\s\u2800]{2,}/g;

// A name as the pages show it and offer it for saving (attachment, folder,
// archive and file names, senders and recipients): without the characters
// that hide, and each run of blanks one space, so that it reads as what it
// holds, to its end.
export function shownName(value) {
  return typeof value === 'string' ? value.replace(HIDDEN, '').replace(BLANK_RUNS, ' ') : '';
}

// The last piece of a path split at every "\" and "/", as a shown name.
export function fileNameOf(path) {
  const pieces = String(path ?? '').split(/[\\/]/);
  return shownName(pieces[pieces.length - 1]);
}

// The file name a save dialog suggests for a name that may hold a path:
// its last piece, or "attachment" when that names no file.
export function suggestedFileName(name) {
  const base = fileNameOf(name).trim();
  return base === '' || base === '.' || base === '..' ? 'attachment' : base;
}

// Which icon a folder row shows, by the folder's own name.
export function folderKind(name) {
  const n = String(name ?? '')
    .trim()
    .toLowerCase();
  if (n === 'inbox') return 'inbox';
  if (n === 'sent items' || n === 'sent' || n === 'outbox') return 'sent';
  if (n === 'drafts') return 'drafts';
  if (n === 'deleted items' || n === 'trash' || n === 'bin') return 'deleted';
  if (n.includes('junk') || n.includes('spam')) return 'junk';
  if (n === 'calendar') return 'calendar';
  if (n === 'contacts' || n === 'people' || n.includes('suggested contacts')) return 'contacts';
  if (n === 'tasks' || n === 'to-do') return 'tasks';
  if (n === 'notes') return 'notes';
  if (n === 'journal') return 'journal';
  if (n.includes('rss') || n.includes('news feed')) return 'feed';
  return 'folder';
}

// The rows whose subject or sender contains the search text (lower case;
// the text as typed).
export function filterMessages(messages, searchText) {
  if (searchText === '') return messages;
  const needle = searchText.toLowerCase();
  return messages.filter(
    (m) =>
      (m.subject !== '' && m.subject.toLowerCase().includes(needle)) ||
      (m.from !== '' && m.from.toLowerCase().includes(needle)),
  );
}

export const MAIL_FRAME_STYLE =
  '<style>::-webkit-scrollbar { width: 6px; height: 6px; } ::-webkit-scrollbar-track { background: transparent; } ::-webkit-scrollbar-thumb { background: rgba(0,0,0,0.15); border-radius: 10px; } ::-webkit-scrollbar-thumb:hover { background: rgba(0,0,0,0.3); }</style>';

// The mail frame's document: the HTML body with the scrollbar style before
// its first "</head>", or in a head of its own in front of it.
export function mailFrameDocument(html) {
  const i = html.indexOf('</head>');
  if (i >= 0) return html.slice(0, i) + MAIL_FRAME_STYLE + html.slice(i);
  return '<head>' + MAIL_FRAME_STYLE + '</head>' + html;
}

// How the preview dialog shows a MIME type: 'image', 'pdf', 'text' or 'none'.
export function previewKind(mimeType) {
  const t = String(mimeType ?? '');
  if (t.startsWith('image/')) return 'image';
  if (t === 'application/pdf') return 'pdf';
  if (t === 'text/plain') return 'text';
  return 'none';
}

// The subtype named by "Preview not available".
export function mimeSubtype(mimeType) {
  const t = String(mimeType ?? '');
  const i = t.indexOf('/');
  if (i < 0) return 'unknown';
  const rest = t.slice(i + 1);
  const j = rest.indexOf('/');
  const sub = j < 0 ? rest : rest.slice(0, j);
  return sub === '' ? 'unknown' : sub;
}
