import { describe, expect, test } from 'vitest';
import { Workspace } from './workspace.js';

const root = (id, name = 'Root') => ({ entry_id: id, name, is_root: true });
const folder = (id, parent, name = id, count) => ({ entry_id: id, parent_id: parent, name, is_root: false, count });

function tree(ws) {
  return ws.rows().map((r) => (r.kind === 'archive' ? `#${r.archive.name}` : `${'  '.repeat(r.level)}${r.node.name}`));
}

describe('folder tree from streamed records', () => {
  test.each([
    ['in order', [root('R'), folder('A', 'R'), folder('A1', 'A'), folder('B', 'R')], ['#Root', 'A', '  A1', 'B']],
    [
      'children before parents',
      [folder('A1', 'A'), folder('A1x', 'A1'), root('R'), folder('B', 'R'), folder('A', 'R')],
      ['#Root', 'B', 'A', '  A1', '    A1x'],
    ],
    [
      'repeats',
      [root('R'), folder('A', 'R'), folder('A', 'R'), folder('A1', 'A'), folder('A1', 'A')],
      ['#Root', 'A', '  A1'],
    ],
    [
      'orphan repeated while waiting',
      [root('R'), folder('C', 'X'), folder('C', 'X'), folder('X', 'R')],
      ['#Root', 'X', '  C'],
    ],
    ['second root renames, folders stay', [root('R'), folder('A', 'R'), root('R2', 'Renamed')], ['#Renamed', 'A']],
  ])('%s', (_n, records, want) => {
    const ws = new Workspace(() => {});
    ws.addPlaceholder('/m/a.pst', false);
    for (const r of records) ws.applyFolder('/m/a.pst', r);
    expect(tree(ws)).toEqual(want);
  });

  test('placeholder names, re-import, archives created by a root record', () => {
    const ws = new Workspace(() => {});
    ws.addPlaceholder('/m/a.pst', true);
    ws.addPlaceholder('C:\\m\\', false);
    expect(ws.archives.map((a) => a.name)).toEqual(['a.pst', 'Loading...']);
    ws.applyFolder('/m/a.pst', root('R'));
    ws.applyFolder('/m/a.pst', folder('A', 'R'));
    ws.addPlaceholder('/m/a.pst', true);
    expect(ws.archives.map((a) => [a.name, a.folders.length])).toEqual([
      ['Loading...', 0],
      ['a.pst', 0],
    ]);
    ws.applyFolder('/m/other.pst', folder('A', 'R'));
    expect(ws.archives).toHaveLength(2);
    ws.applyFolder('/M/A.PST', root('Z', 'Other'));
    expect(ws.archives).toHaveLength(3);
    expect('isCorrupt' in ws.archives[2]).toBe(false);
  });
});

describe('message rows', () => {
  test('a listed id is not added again', () => {
    const ws = new Workspace(() => {});
    expect(ws.appendMessage({ entry_id: 'm1', subject: 'a' })).toBe(true);
    expect(ws.appendMessage({ entry_id: 'm1', subject: 'b' })).toBe(false);
    expect(ws.messages.map((m) => m.subject)).toEqual(['a']);
  });
  test('notifies once per frame however many records arrive', () => {
    let pending = null;
    const ws = new Workspace((fn) => (pending = fn));
    let calls = 0;
    ws.subscribe(() => (calls += 1));
    for (let i = 0; i < 1000; i += 1) ws.appendMessage({ entry_id: 'm' + i });
    pending();
    expect(calls).toBe(1);
    expect(ws.messages).toHaveLength(1000);
  });
});
