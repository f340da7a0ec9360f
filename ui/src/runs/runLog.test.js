import { describe, expect, it, test } from 'vitest';
import { appendLine, emptyLog, logText, redact } from './runLog.js';

describe('run log', () => {
  it('keeps the newest lines within its bound and says how many gave way', () => {
    let log = emptyLog();
    for (let i = 1; i <= 7; i += 1) log = appendLine(log, `line ${i}`, 5);
    expect(log.lines).toEqual(['line 3', 'line 4', 'line 5', 'line 6', 'line 7']);
    expect(logText(log)).toBe('[2 earlier lines left out]\nline 3\nline 4\nline 5\nline 6\nline 7');
  });

  it('joins lines by a line feed with none after the last', () => {
    expect(logText(appendLine(appendLine(emptyLog(), 'A'), 'B'))).toBe('A\nB');
    expect(logText(appendLine(emptyLog(), ''))).toBe('');
  });

  it('cuts a very long line', () => {
    const log = appendLine(emptyLog(), 'x'.repeat(10000));
    expect(log.lines[0].length).toBe(4001);
  });

  test.each([
    [
      'pw hunter22 and oauth:tok-123 again hunter22',
      ['hunter22', 'tok-123', '', null],
      'pw •••••• and oauth:•••••• again ••••••',
    ],
    ['login as bob with pw Q7x', ['Q7x'], 'login as bob with pw ••••••'],
    ['pin 42 ok', ['42'], 'pin •••••• ok'],
    ['secret !', ['!'], 'secret ••••••'],
    ['token abcdef', ['abc', 'abcdef'], 'token ••••••'],
    ['nothing here', [], 'nothing here'],
  ])('hides every secret of the run in %j', (text, secrets, want) => {
    expect(redact(text, secrets)).toBe(want);
  });
});
