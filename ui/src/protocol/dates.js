// Dates from the engine: ISO 8601 texts shown in local time in the web
// view's locale.

// A Date, or null when the text is absent or does not parse.
export function parseDate(text) {
  if (typeof text !== 'string' || text === '') return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

// The forms of toLocaleString() and toLocaleDateString(), made once: a
// formatter per call costs more than the rest of a list row.
let dateTimeFormat = null;
let dateFormat = null;
const NUMERIC = 'numeric';

// The locale's numeric date and the time to the second; "" when unreadable.
export function formatDateTime(text) {
  const d = parseDate(text);
  if (!d) return '';
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: NUMERIC,
    month: NUMERIC,
    day: NUMERIC,
    hour: NUMERIC,
    minute: NUMERIC,
    second: NUMERIC,
  });
  return dateTimeFormat.format(d);
}

// The locale's numeric date; "" when unreadable.
export function formatDateOnly(text) {
  const d = parseDate(text);
  if (!d) return '';
  dateFormat ??= new Intl.DateTimeFormat(undefined, { year: NUMERIC, month: NUMERIC, day: NUMERIC });
  return dateFormat.format(d);
}

// A task or journal date counts as set only when it parses and its local
// year is after 1900.
export function isSetDate(text) {
  const d = parseDate(text);
  return d !== null && d.getFullYear() > 1900;
}
