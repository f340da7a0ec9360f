// The engine requests of export and migration runs, their `Query` texts,
// the history-file names through which a page notices an unfinished run, the
// run lines the dialogs read, and the checks a run's inputs must pass.
// Pure functions: the dialogs feed them what their controls hold.
import { migrationKey } from './history.js';
import { classifyLine, parseProgressLine, readInteger } from './lines.js';
import { fileNameOf } from './text.js';

// ---- export ----

export const EXPORT_FORMATS = [
  { id: 'pst', label: 'PST (Outlook Data File)' },
  { id: 'mbox', label: 'MBOX (Mailbox Format)' },
  { id: 'eml', label: 'EML (Standard Email)' },
  { id: 'msg', label: 'MSG (Outlook Message)' },
  { id: 'ics', label: 'ICS (Calendar)' },
  { id: 'pdf', label: 'PDF (Document)' },
  { id: 'csv', label: 'CSV (Comma Separated)' },
  { id: 'vcf', label: 'VCF (Contacts)' },
];

export const EXPORT_FOLDER_NAME = 'QM-export';

export const SPLIT_UNITS = ['MB', 'GB', 'TB'];

export const ATTACHMENT_MODES = [
  { id: 'all', label: 'Include all attachments' },
  { id: 'without', label: 'Export without attachments' },
  { id: 'only', label: 'Export ONLY attachments' },
];

export const splitsOutput = (format) => format === 'pst' || format === 'mbox';

export function defaultExportOptions() {
  return {
    format: 'pst',
    removeDuplicates: false,
    removeEmptyFolders: false,
    keepHierarchy: true,
    specificFolders: false,
    chosenFolders: [],
    deltaBackup: false,
    exportAll: false,
    attachmentMode: 'all',
    dateRange: false,
    from: '',
    to: '',
    split: false,
    splitSize: '1',
    splitUnit: 'GB',
    singlePdf: false,
    destination: '', // the Desktop's QM-export folder once the shell names it
  };
}

// A format change unticks what the new format does not offer.
export function withFormat(options, format) {
  return {
    ...options,
    format,
    split: splitsOutput(format) ? options.split : false,
    singlePdf: format === 'pdf' ? options.singlePdf : false,
  };
}

// The archives that loaded, in load order: one whose import failed, or
// that still loads, has nothing to export. An archive without a status is
// taken as loaded.
export const loadedArchives = (allPstFiles = []) => allPstFiles.filter((a) => (a.status ?? 'ready') === 'ready');

// Whether "Export all loaded PST files" is offered: only beside another
// loaded archive. Not offered, the option reads nothing, even if ticked
// while it was.
export const exportAllOffered = (allPstFiles = []) => loadedArchives(allPstFiles).length > 1;

// The archives an export reads, in load order: { path, isCorrupt }.
export function exportSources({ exportAll, allPstFiles = [], selectedPstPath, isCorrupt }) {
  const loaded = loadedArchives(allPstFiles);
  if (exportAll && exportAllOffered(allPstFiles)) {
    return loaded.map((a) => ({ path: a.id ?? '', isCorrupt: a.isCorrupt }));
  }
  return [{ path: selectedPstPath ?? '', isCorrupt }];
}

// What a run reads, as a paused run names it: the file names of its
// archives (source) and a key to compare with what a start would read now.
export function runSource(paths) {
  const list = paths.filter((p) => typeof p === 'string' && p !== '');
  return { source: list.map((p) => fileNameOf(p) || p).join(', '), sourceKey: list.join('\n') };
}

// The `ExportQuery` as compact JSON, keys in the engine's order.
export function exportQueryText(options, sources, { fresh = false } = {}) {
  const split = splitsOutput(options.format) && options.split;
  return JSON.stringify({
    pstPaths: sources.map((s) => s.path).filter((p) => typeof p === 'string' && p !== ''),
    excludeDuplicates: !!options.removeDuplicates,
    emptyFolders: !!options.removeEmptyFolders,
    preserveFolderStructure: !!options.keepHierarchy,
    specificFolders: options.specificFolders ? [...options.chosenFolders] : [],
    excludeAttachments: options.attachmentMode === 'without',
    exportOnlyAttachments: options.attachmentMode === 'only',
    splitPstMbox: split,
    splitSize: split ? String(options.splitSize) : null,
    splitUnit: split ? options.splitUnit : null,
    singlePdf: options.format === 'pdf' && !!options.singlePdf,
    startDate: options.dateRange ? options.from : null,
    endDate: options.dateRange ? options.to : null,
    incrementalBackup: !fresh,
  });
}

export function exportRequest(options, sources, { fresh = false } = {}) {
  const first = sources[0] || {};
  return {
    Command: 'export-pst',
    PstPath: typeof first.path === 'string' ? first.path : '',
    IsCorrupt: first.isCorrupt === true,
    SavePath: options.destination,
    FolderName: options.format,
    Query: exportQueryText(options, sources, { fresh }),
  };
}

// ---- input checks, shared ----

// A split size is a positive number (a whole or decimal number above 0).
export function splitSizeProblem(text) {
  const t = String(text ?? '').trim();
  if (!/^\d+(\.\d+)?$/.test(t) || !(Number(t) > 0)) return 'The split size must be a number above 0.';
  return null;
}

// Null when the date filter may serve (off, or two dates in order); else
// the reason shown to the user. Every start checks it, Resume too.
export function dateRangeProblem(on, from, to) {
  if (!on) return null;
  // Some web views draw an empty date field with today's date: a ticked
  // filter takes both dates, so that the range shown is the range sent.
  if (!from && !to) return 'Enter the From and To dates, or untick Filter by Date Range.';
  if (!from) return 'Enter the From date, or untick Filter by Date Range.';
  if (!to) return 'Enter the To date, or untick Filter by Date Range.';
  const date = /^\d{4}-\d{2}-\d{2}$/;
  if (!date.test(from) || !date.test(to)) return 'Enter the dates as YYYY-MM-DD.';
  if (from > to) return 'The From date must not be after the To date.';
  return null;
}

// What an export or a migration needs while no folder is selected.
export const NO_EXPORT_ARCHIVE = 'Select a folder of the archive to export first.';
export const NO_MIGRATION_ARCHIVE = 'Select a folder of the archive to migrate first.';

// Null when an export may start; else the reason shown to the user.
export function exportProblem(options, sources) {
  if (!sources.some((s) => typeof s.path === 'string' && s.path !== '')) return NO_EXPORT_ARCHIVE;
  if (!String(options.destination ?? '').trim()) return 'Choose a destination folder.';
  if (splitsOutput(options.format) && options.split) {
    const p = splitSizeProblem(options.splitSize);
    if (p) return p;
  }
  return dateRangeProblem(options.dateRange, options.from, options.to);
}

// ---- migration ----

export const MIGRATION_TARGETS = [
  { id: 'office365', label: 'Office 365', icon: '/office-365.svg' },
  { id: 'gmail', label: 'Gmail', icon: '/gmail.svg' },
  { id: 'hostinger', label: 'Hostinger', icon: '/hostinger.svg' },
  { id: 'zoho', label: 'Zoho', icon: '/zohomail.svg' },
  { id: 'imap', label: 'IMAP Server', icon: '/imap.svg' },
  { id: 'thunderbird', label: 'Thunderbird', icon: '/thunderbird.svg' },
];

export const ZOHO_REGIONS = ['.com', '.in', '.eu', '.com.au', '.com.cn', '.jp', '.sa', '.ca'];

export const IMAP_SECURITY = ['SSL/TLS', 'STARTTLS', 'Auto', 'None'];

const MIGRATION_COMMANDS = {
  office365: 'export-o365',
  gmail: 'export-gmail',
  zoho: 'export-zoho',
  hostinger: 'export-hostinger',
  thunderbird: 'export-thunderbird',
};

export const migrationCommand = (target) => MIGRATION_COMMANDS[target] || 'export-imap';

export function defaultMigrationOptions() {
  return {
    destinationFolder: 'Migrated_PST',
    preserveFolders: true,
    removeDuplicates: false,
    removeEmptyFolders: false,
    incremental: true,
    specificFolders: false,
    chosenFolders: [],
    dateRange: false,
    from: '',
    to: '',
  };
}

// The system's IANA time-zone name as the web view reports it.
export function systemTimeZone() {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

// mode: 'plain', 'resume' or 'fresh'.
export function migrationQueryText(options, mode, timezone) {
  return JSON.stringify({
    excludeDuplicates: !!options.removeDuplicates,
    emptyFolders: !!options.removeEmptyFolders,
    preserveFolderStructure: !!options.preserveFolders,
    specificFolders: options.specificFolders ? [...options.chosenFolders] : [],
    splitUnit: null,
    startDate: options.dateRange ? options.from : null,
    endDate: options.dateRange ? options.to : null,
    incrementalBackup: mode === 'fresh' ? false : mode === 'resume' ? true : !!options.incremental,
    timezone,
  });
}

// signIn: the `AccountSignIn` of the target (email, password, tenantId,
// clientId, clientSecret, serverName, serverPort, encryption, region,
// authType, oauthToken); profilePath: the chosen Thunderbird profile.
export function migrationRequest({
  target,
  signIn,
  options,
  selectedPstPath,
  isCorrupt,
  profilePath = '',
  mode = 'plain',
  timezone = systemTimeZone(),
  zohoHostStem,
}) {
  const manual = signIn.authType === 'manual';
  const request = { Command: migrationCommand(target), PstPath: selectedPstPath ?? null };
  if (typeof isCorrupt === 'boolean') request.IsCorrupt = isCorrupt;
  let password;
  if (target === 'thunderbird') password = profilePath;
  else if (manual) password = signIn.password ?? '';
  else password = 'oauth:' + (signIn.oauthToken ?? '');
  const folder = String(options.destinationFolder ?? '').trim();
  Object.assign(request, {
    AuthEmail: signIn.email ?? '',
    AuthPassword: password,
    TenantId: manual && target === 'office365' ? (signIn.tenantId ?? '') : null,
    ClientId: manual ? (signIn.clientId ?? '') : null,
    ClientSecret: manual ? (signIn.clientSecret ?? '') : null,
    ImapHost:
      target === 'imap'
        ? (signIn.serverName ?? '')
        : target === 'zoho'
          ? zohoHostStem + (signIn.region ?? '.com')
          : null,
    ImapPort: target === 'imap' ? readInteger(signIn.serverPort) : 993,
    Encryption: target === 'imap' ? (signIn.encryption ?? 'SSL/TLS') : 'SSL/TLS',
    FolderName: folder === '' ? null : folder,
    Query: migrationQueryText(options, mode, timezone),
  });
  return request;
}

// The account part of a migration history file's name. A Thunderbird run is
// keyed by its profile path with its separators and drive colon flattened
// too, the way the engine names its file, so that the test can find it.
export function migrationHistoryKey(target, email, profilePath) {
  if (target === 'thunderbird') return migrationKey(String(profilePath ?? '').replace(/[/\\:]/g, '_'));
  return migrationKey(email);
}

export function portProblem(text) {
  const t = String(text ?? '').trim();
  if (!/^\d+$/.test(t) || Number(t) < 1 || Number(t) > 65535) return 'The port must be a number from 1 to 65535.';
  return null;
}

// Null when the server fields of a manual sign-in of `target` can serve;
// else the reason shown to the user.
export function serverProblem(target, s) {
  if ((target === 'imap' || target === 'hostinger') && !String(s.serverName ?? '').trim()) {
    return 'Enter the server name.';
  }
  return target === 'imap' ? portProblem(s.serverPort) : null;
}

// Null when a migration may start; else the reason shown to the user.
export function migrationProblem({ target, signIn, options, selectedPstPath, profilePath }) {
  if (!selectedPstPath) return NO_MIGRATION_ARCHIVE;
  if (target === 'thunderbird') {
    if (!profilePath) return 'Choose a Thunderbird profile.';
  } else if (signIn.authType === 'manual') {
    if (!String(signIn.email ?? '').trim()) return 'Enter the account address.';
    if (target === 'office365') {
      if (!signIn.tenantId || !signIn.clientId || !signIn.clientSecret) {
        return 'Enter the tenant ID, client ID and client secret.';
      }
    } else if (!signIn.password) {
      return 'Enter the password: it is not stored with this sign-in. Sign out and sign in again.';
    }
    const p = serverProblem(target, signIn);
    if (p) return p;
  } else if (!signIn.oauthToken) {
    return 'This sign-in holds no access token. Sign out and sign in again.';
  }
  return dateRangeProblem(options.dateRange, options.from, options.to);
}

// ---- the lines a run prints ----

// One "sidecar-log" line as a run dialog reads it:
//   { kind: 'progress', percent, processed, total }
//   { kind: 'ignored' }   a "PROGRESS:" line of other than three pieces, or
//                         a streamed folder or message record
//   { kind: 'status', text }
export function readRunLine(line) {
  const c = classifyLine(line);
  if (c.kind === 'record') return { kind: 'ignored' };
  if (c.kind === 'progress') {
    const p = parseProgressLine(line);
    return p ? { kind: 'progress', ...p } : { kind: 'ignored' };
  }
  return { kind: 'status', text: c.text };
}

// The progress a dialog shows after one progress line: a percentage that
// does not read as a number leaves the bar as it was, counts that do not
// both read as numbers leave the counts as they were.
export function progressAfter({ percent, counts }, line) {
  return {
    percent: line.percent ?? percent,
    counts: line.processed !== null && line.total !== null ? { processed: line.processed, total: line.total } : counts,
  };
}

// What a failed run shows: the reply's own error text where it has one,
// else a fixed text.
export function failureText(name, reply) {
  const error = reply && typeof reply === 'object' && typeof reply.error === 'string' ? reply.error.trim() : '';
  return error ? `${name} failed: ${error}` : `${name} failed.`;
}

// A run's reply says it failed: `success` false or a non-empty `error`.
export function replyFailed(reply) {
  if (!reply || typeof reply !== 'object') return false;
  if (reply.success === false) return true;
  return typeof reply.error === 'string' && reply.error !== '';
}

export const isTermination = (error) => String(error).includes('terminated');
