// The lines the engine streams ("sidecar-log" payloads) and how each is read.

export const PROGRESS_PREFIX = 'PROGRESS:';
export const RECORD_PREFIX = 'PROGRESS_JSON:';

// A payload as text: any other payload counts as the empty text.
export function lineText(payload) {
  return typeof payload === 'string' ? payload : '';
}

// What one line is: a progress line, a streamed record or a status line.
export function classifyLine(line) {
  const text = lineText(line);
  if (text.startsWith(RECORD_PREFIX)) return { kind: 'record', text: text.slice(RECORD_PREFIX.length) };
  if (text.startsWith(PROGRESS_PREFIX)) return { kind: 'progress', text: text.slice(PROGRESS_PREFIX.length) };
  return { kind: 'status', text };
}

// Reads a base-10 integer as parseInt does: leading white space skipped, an
// optional sign, the digits up to the first other character. null when the
// text does not begin with a number.
export function readInteger(text) {
  const m = /^\s*([+-]?\d+)/.exec(String(text ?? ''));
  if (!m) return null;
  const n = Number(m[1]);
  return Object.is(n, -0) ? 0 : n;
}

// A progress line: { percent, processed, total }, or null when the line is
// no progress line or has other than three pieces (such a line is dropped).
// A piece that does not read as a number is null; the percentage is held
// within 0 to 100.
export function parseProgressLine(line) {
  const c = classifyLine(line);
  if (c.kind !== 'progress') return null;
  const pieces = c.text.split('|');
  if (pieces.length !== 3) return null;
  const [percent, processed, total] = pieces.map(readInteger);
  return { percent: percent === null ? null : Math.max(0, Math.min(100, percent)), processed, total };
}

// A streamed record line:
//   null                              not a record line
//   { kind: 'invalid', error }        the JSON does not parse
//   { kind: 'message', message }      a message record (message as streamed)
//   { kind: 'folder', pstPath, folder } a folder record
//   { kind: 'ignored' }               any other value
export function parseRecordLine(line) {
  const c = classifyLine(line);
  if (c.kind !== 'record') return null;
  let value;
  try {
    value = JSON.parse(c.text);
  } catch (error) {
    return { kind: 'invalid', error };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { kind: 'ignored' };
  if (value.type === 'message' && value.message && typeof value.message === 'object') {
    return { kind: 'message', message: value.message };
  }
  if (value.folder && typeof value.folder === 'object' && typeof value.pstPath === 'string' && value.pstPath !== '') {
    return { kind: 'folder', pstPath: value.pstPath, folder: value.folder };
  }
  return { kind: 'ignored' };
}
