import { describe, expect, test } from 'vitest';
import { dateRangeProblem, progressAfter, readRunLine } from './runs.js';

// The progress shown after a sequence of lines, from a fresh run.
function progressOf(lines) {
  let shown = { percent: null, counts: null };
  for (const line of lines) {
    const r = readRunLine(line);
    if (r.kind === 'progress') shown = progressAfter(shown, r);
  }
  return shown;
}

describe('run progress', () => {
  test.each([
    [['PROGRESS:40|12|30'], 40, { processed: 12, total: 30 }],
    [['PROGRESS:abc|1|2'], null, { processed: 1, total: 2 }],
    [['PROGRESS:abc|x|y'], null, null],
    [['PROGRESS:40|12|30', 'PROGRESS:NaN|13|30'], 40, { processed: 13, total: 30 }],
    [['PROGRESS:40|12|30', 'PROGRESS:50|x|30'], 50, { processed: 12, total: 30 }],
    [['PROGRESS:40|12|30', 'PROGRESS:||'], 40, { processed: 12, total: 30 }],
    [['PROGRESS:150|3|3'], 100, { processed: 3, total: 3 }],
    [['PROGRESS:-20|0|3'], 0, { processed: 0, total: 3 }],
    [['PROGRESS:40|12|30', 'PROGRESS:40|12'], 40, { processed: 12, total: 30 }],
  ])('%j', (lines, percent, counts) => {
    expect(progressOf(lines)).toStrictEqual({ percent, counts });
  });
});

describe('date filter', () => {
  test.each([
    ['off, dates empty', false, '', '', null],
    ['off, To before From', false, '2026-12-01', '2019-01-01', null],
    ['no dates', true, '', '', 'Enter the From and To dates, or untick Filter by Date Range.'],
    ['From only', true, '2026-12-01', '', 'Enter the To date, or untick Filter by Date Range.'],
    ['To only', true, '', '2019-01-01', 'Enter the From date, or untick Filter by Date Range.'],
    ['To before From', true, '2026-12-01', '2019-01-01', 'The From date must not be after the To date.'],
    ['not a date', true, '12/01/2026', '2026-12-17', 'Enter the dates as YYYY-MM-DD.'],
    ['one day', true, '2026-12-01', '2026-12-01', null],
    ['a range', true, '2019-01-01', '2026-12-01', null],
  ])('%s', (_name, on, from, to, problem) => {
    expect(dateRangeProblem(on, from, to)).toBe(problem);
  });
});
