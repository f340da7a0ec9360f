import { describe, expect, test } from 'vitest';
import {
  decodeTextAttachment,
  exportHistoryPath,
  isPieces,
  joinedText,
  piecesText,
  filterMessages,
  folderKind,
  formatSender,
  getMessageRequest,
  isSetDate,
  listFoldersRequest,
  listMessagesRequest,
  mailFrameDocument,
  MAIL_FRAME_STYLE,
  messageSummary,
  migrationHistoryPath,
  mimeSubtype,
  parseProgressLine,
  parseRecordLine,
  previewAttachmentRequest,
  previewKind,
  readInteger,
  readListReply,
  readMessageDetail,
  readPreviewReply,
  readSaveReply,
  saveAttachmentRequest,
  senderInitials,
  fileNameOf,
  shownName,
} from './index.js';

describe('requests', () => {
  test.each([
    [
      'folders, healthy',
      listFoldersRequest('/a.pst', false),
      { Command: 'list-folders-streaming', PstPath: '/a.pst', IsCorrupt: false },
    ],
    [
      'folders, drop (flag unknown)',
      listFoldersRequest('/a.pst'),
      { Command: 'list-folders-streaming', PstPath: '/a.pst', IsCorrupt: false },
    ],
    [
      'messages, corrupt',
      listMessagesRequest('/a.pst', 'F1', true, 0),
      { Command: 'list-messages', PstPath: '/a.pst', FolderName: 'F1', IsCorrupt: true, Skip: 0, Take: 500 },
    ],
    [
      'messages, health unknown',
      listMessagesRequest('/a.pst', 'F1', undefined, 1000),
      { Command: 'list-messages', PstPath: '/a.pst', FolderName: 'F1', Skip: 1000, Take: 500 },
    ],
    [
      'get-message',
      getMessageRequest('/a.pst', 'E1', false),
      { Command: 'get-message', PstPath: '/a.pst', EntryId: 'E1', IsCorrupt: false },
    ],
    [
      'get-message, unknown',
      getMessageRequest('/a.pst', 'E1'),
      { Command: 'get-message', PstPath: '/a.pst', EntryId: 'E1' },
    ],
    [
      'preview',
      previewAttachmentRequest('/a.pst', 'E1', 3, true),
      { Command: 'preview-attachment', PstPath: '/a.pst', EntryId: 'E1', AttachmentIndex: 3, IsCorrupt: true },
    ],
    [
      'save',
      saveAttachmentRequest('/a.pst', 'E1', 0, '/d/x.png'),
      { Command: 'save-attachment', PstPath: '/a.pst', EntryId: 'E1', AttachmentIndex: 0, SavePath: '/d/x.png' },
    ],
  ])('%s', (_n, got, want) => {
    expect(got).toStrictEqual(want);
  });
});

describe('lines', () => {
  test.each([
    ['PROGRESS:40|12|30', { percent: 40, processed: 12, total: 30 }],
    ['PROGRESS:12.9|1|2', { percent: 12, processed: 1, total: 2 }],
    ['PROGRESS: 7|+3|-1', { percent: 7, processed: 3, total: -1 }],
    ['PROGRESS:40|12', null],
    ['PROGRESS:40|12|30|1', null],
    ['progress:40|12|30', null],
    ['PROGRESS_JSON:{}', null],
  ])('progress %s', (line, want) => {
    expect(parseProgressLine(line)).toEqual(want);
  });

  test.each([
    ['993', 993],
    ['  12abc', 12],
    ['', null],
    ['a1', null],
    ['-0', 0],
  ])('readInteger(%j)', (t, want) => expect(readInteger(t)).toBe(want));

  test.each([
    ['status', 'Exporting Inbox', null],
    ['bad json', 'PROGRESS_JSON:{x', 'invalid'],
    ['null', 'PROGRESS_JSON:null', 'ignored'],
    ['zero', 'PROGRESS_JSON:0', 'ignored'],
    ['message', 'PROGRESS_JSON:{"type":"message","message":{"entry_id":"m"}}', 'message'],
    ['folder', 'PROGRESS_JSON:{"pstPath":"/a","folder":{"entry_id":"f"}}', 'folder'],
    ['folder, empty path', 'PROGRESS_JSON:{"pstPath":"","folder":{"entry_id":"f"}}', 'ignored'],
    ['folder, no folder', 'PROGRESS_JSON:{"pstPath":"/a"}', 'ignored'],
  ])('record line: %s', (_n, line, kind) => {
    const r = parseRecordLine(line);
    expect(r === null ? null : r.kind).toBe(kind);
  });
});

describe('replies', () => {
  test('message summary', () => {
    expect(messageSummary({ entry_id: 'e', sender: '', subject: null, date: 'x', has_attachments: true })).toEqual({
      id: 'e',
      from: 'Unknown',
      subject: 'No Subject',
      date: '',
      has_attachments: true,
    });
  });
  test.each([
    [
      { success: true, count: 500 },
      { success: true, count: 500, last: false },
    ],
    [
      { success: true, count: 499 },
      { success: true, count: 499, last: true },
    ],
    [
      { success: true, count: 0 },
      { success: true, count: 0, last: true },
    ],
    [
      { success: false, count: 3 },
      { success: false, count: 3, last: false },
    ],
    [null, { success: false, count: 0, last: false }],
  ])('list reply %j', (reply, want) => expect(readListReply(reply)).toEqual(want));

  test('get-message: used only when "subject" is a key, null included', () => {
    expect(readMessageDetail({ error: 'x' })).toBeNull();
    const d = readMessageDetail({ subject: null, from: 'a', attachments: [{ index: 2, name: 'n.txt' }] });
    expect(d.subject).toBe('');
    expect(d.to).toBe('');
    expect(d.attachments).toEqual([{ index: 2, name: 'n.txt' }]);
  });
  test.each([
    [{ error: 'bad', success: true, base64: 'AA==' }, { error: 'bad' }],
    [{ success: true, base64: 'AA==', mimeType: 'image/png' }, { preview: { base64: 'AA==', mimeType: 'image/png' } }],
    [{ success: true, base64: '' }, {}],
    [{ success: false, base64: 'AA==' }, {}],
  ])('preview reply %j', (reply, want) => expect(readPreviewReply(reply)).toEqual(want));
  test('save reply', () => {
    expect(readSaveReply({ error: 'disk full' })).toBe('disk full');
    expect(readSaveReply({ success: true })).toBeNull();
    expect(readSaveReply({ error: '' })).toBeNull();
  });
});

describe('history paths', () => {
  test.each([
    [exportHistoryPath('/home/u/out', '/'), '/home/u/out/.incremental_export_history.log'],
    [exportHistoryPath('C:\\out\\', '\\'), 'C:\\out\\.incremental_export_history.log'],
    [migrationHistoryPath('/d/mail.pst', 'a.b@c.org', '/'), '/d/.incremental_migration_a_b_c_org.log'],
    [migrationHistoryPath('C:\\d\\mail.pst', 'x@y.z', '\\'), 'C:\\d\\.incremental_migration_x_y_z.log'],
    [migrationHistoryPath('/mail.pst', 'q', '/'), '/.incremental_migration_q.log'],
  ])('%s', (got, want) => expect(got).toBe(want));
});

describe('dates', () => {
  test.each([
    ['1900-12-31T12:00:00Z', false],
    ['1601-01-01T00:00:00Z', false],
    ['1901-06-01T00:00:00+02:00', true],
    ['', false],
    ['not a date', false],
  ])('isSetDate(%j) = %s', (t, want) => expect(isSetDate(t)).toBe(want));
});

describe('text rules', () => {
  // Padding of every kind that is not drawn or is drawn blank, alone and
  // between blanks: the name keeps its real end in sight.
  const padded = (pad) => `scan.pdf${pad.repeat(40)}.exe`;
  test.each([
    ['bidirectional controls', 'x\u202Efdp\u206E.exe\u2069', 'xfdp.exe'],
    ['ideographic spaces', padded('\u3000'), 'scan.pdf .exe'],
    ['braille blanks', padded('\u2800'), 'scan.pdf .exe'],
    ['Hangul fillers', padded('\u3164\u115F\uFFA0'), 'scan.pdf.exe'],
    ...['\u00AD', '\u034F', '\uFE0F', '\u{E0020}', '\u180B', '\u206A', '\u200B', '\u2060', '\uFEFF'].map((c) => [
      `U+${c.codePointAt(0).toString(16).toUpperCase()} between spaces`,
      padded(` ${c}`),
      'scan.pdf .exe',
    ]),
    ['a name as it is', 'Résumé 2024 (final).pdf', 'Résumé 2024 (final).pdf'],
    ['no text', undefined, ''],
  ])('shownName: %s', (_n, name, shown) => {
    expect(shownName(name)).toBe(shown);
  });
  test.each([
    ['', 'Unknown Sender', 'US'],
    ['/O=ORG/OU=GROUP/CN=RECIPIENTS/CN=jdoe', 'jdoe', 'JD'],
    ['/O=ORG/CN=', '', '?'],
    ['John Smith', 'John Smith', 'JS'],
    ['first.last@example.com', 'first.last@example.com', 'FL'],
    ['alice', 'alice', 'AL'],
    ['Ann Lee; /O=ORG/OU=X/CN=RECIPIENTS/CN=bob; Cy <cy@x.org>', 'Ann Lee; bob; Cy <cy@x.org>', 'AL'],
  ])('formatSender(%j)', (from, line, initials) => {
    expect(formatSender(from)).toBe(line);
    expect(senderInitials(from)).toBe(initials);
  });
  test.each([
    ['  Inbox ', 'inbox'],
    ['Junk E-mail', 'junk'],
    ['RSS Feeds', 'feed'],
    ['Suggested Contacts', 'contacts'],
    ['Sent Items', 'sent'],
    ['Archive', 'folder'],
  ])('folderKind(%j)', (n, k) => expect(folderKind(n)).toBe(k));
  test('file names', () => {
    expect(fileNameOf('C:\\a\\b.pst')).toBe('b.pst');
    expect(fileNameOf('/a/b/')).toBe('');
  });
  test('search over subject and sender, in lower case, untrimmed', () => {
    const rows = [
      { subject: 'Hello World', from: 'Ann' },
      { subject: 'x', from: 'Bob Hello' },
      { subject: 'other', from: 'Cy' },
    ];
    expect(filterMessages(rows, 'HELLO')).toHaveLength(2);
    expect(filterMessages(rows, ' ')).toHaveLength(2);
    expect(filterMessages(rows, '')).toBe(rows);
  });
  test.each([
    [
      '<html><head><title>t</title></head><body>x</body></html>',
      `<html><head><title>t</title>${MAIL_FRAME_STYLE}</head><body>x</body></html>`,
    ],
    ['<p>x</p>', `<head>${MAIL_FRAME_STYLE}</head><p>x</p>`],
    ['<HEAD></HEAD>b', `<head>${MAIL_FRAME_STYLE}</head><HEAD></HEAD>b`],
    ['a</head>b</head>', `a${MAIL_FRAME_STYLE}</head>b</head>`],
  ])('mail frame document %#', (html, want) => expect(mailFrameDocument(html)).toBe(want));
  test.each([
    ['image/png', 'image', 'png'],
    ['image/tiff', 'image', 'tiff'],
    ['application/pdf', 'pdf', 'pdf'],
    ['text/plain', 'text', 'plain'],
    ['text/plain; charset=utf-8', 'none', 'plain; charset=utf-8'],
    ['application/octet-stream', 'none', 'octet-stream'],
    ['', 'none', 'unknown'],
    ['text/', 'none', 'unknown'],
  ])('mime %j', (m, kind, sub) => {
    expect(previewKind(m)).toBe(kind);
    expect(mimeSubtype(m)).toBe(sub);
  });
  test('text attachments: UTF-8 when valid, ISO 8859-1 otherwise', () => {
    const utf8 = btoa(String.fromCharCode(...new TextEncoder().encode('Grüße, 東京')));
    expect(decodeTextAttachment(utf8)).toBe('Grüße, 東京');
    expect(decodeTextAttachment(btoa('Gr\xfc\xdfe'))).toBe('Grüße');
    expect(decodeTextAttachment('%%%')).toBeNull();
  });
  test('text attachments in pieces cut anywhere: the same characters, a long text in pieces', () => {
    const text = 'Grüße, 東京 😀 '.repeat(40);
    const base64 = btoa(String.fromCharCode(...new TextEncoder().encode(text)));
    const latin = btoa('Caf\xe9 '.repeat(40) + '\xff');
    for (const size of [1, 3, 5, 77]) {
      const cut = (b) =>
        piecesText(Array.from({ length: Math.ceil(b.length / size) }, (_, i) => b.slice(i * size, (i + 1) * size)));
      const utf8 = decodeTextAttachment(cut(base64));
      expect(isPieces(utf8)).toBe(true);
      expect(joinedText(utf8)).toBe(text);
      // Not UTF-8 only at its last byte: read again, one character per byte.
      expect(joinedText(decodeTextAttachment(cut(latin)))).toBe('Caf\xe9 '.repeat(40) + '\xff');
    }
    expect(decodeTextAttachment(btoa('a b').replace('', ' \n'))).toBe('a b');
  });
});
