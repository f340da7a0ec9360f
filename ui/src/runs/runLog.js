// The log of a run: the status lines its engine printed, in arrival order,
// bounded in memory. Once full, the oldest lines give way and the text says
// how many were left out, so the saved file holds what the dialog holds.

export const MAX_LOG_LINES = 5000;
export const MAX_LINE_CHARS = 4000;

export function emptyLog() {
  return { lines: [], dropped: 0 };
}

export function appendLine(log, line, max = MAX_LOG_LINES) {
  const text = line.length > MAX_LINE_CHARS ? line.slice(0, MAX_LINE_CHARS) + '…' : line;
  let lines = log.lines.concat([text]);
  let dropped = log.dropped;
  if (lines.length > max) {
    dropped += lines.length - max;
    lines = lines.slice(lines.length - max);
  }
  return { lines, dropped };
}

export const logIsEmpty = (log) => log.lines.length === 0 && log.dropped === 0;

// The log as one text: lines joined by a line feed, none after the last.
export function logText(log) {
  const head = log.dropped > 0 ? [`[${log.dropped} earlier lines left out]`] : [];
  return [...head, ...log.lines].join('\n');
}

// Every occurrence of a secret of the run replaced, so that no password,
// token or client secret reaches the log, however short. The longest go
// first, so that a secret inside another leaves none of the other showing.
export function redact(text, secrets) {
  const kept = secrets.filter((s) => typeof s === 'string' && s !== '').sort((a, b) => b.length - a.length);
  let out = text;
  for (const s of kept) out = out.split(s).join('••••••');
  return out;
}
