import { describe, expect, it } from 'vitest';
import { row, state } from './fixtures';
import { announcementsFor } from './announce';
import { activeRowId, rowAfterKey, rowAfterRemoval, shortcutOf, type Shortcut } from './keyboard';

const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

describe('shortcuts', () => {
  it.each<[string, ReturnType<typeof key>, Shortcut | null]>([
    ['Ctrl+O', key('o', { ctrlKey: true }), 'add-videos'],
    ['Ctrl+O with Caps Lock', key('O', { ctrlKey: true }), 'add-videos'],
    ['Ctrl+Shift+O', key('O', { ctrlKey: true, shiftKey: true }), null],
    ['O alone', key('o'), null],
    ['Ctrl+Enter', key('Enter', { ctrlKey: true }), 'process'],
    ['Enter alone', key('Enter'), null],
    ['Escape', key('Escape'), 'dismiss-flash'],
    ['Ctrl+Alt+O', key('o', { ctrlKey: true, altKey: true }), null],
  ])('%s', (_, e, expected) => expect(shortcutOf(e)).toBe(expected));
});

describe('the queue is one Tab stop', () => {
  const ids = ['a', 'b', 'c'];
  it.each<[string | null, string, string | null]>([
    [null, 'ArrowDown', 'a'],
    ['a', 'ArrowDown', 'b'],
    ['c', 'ArrowDown', 'c'],
    ['b', 'ArrowUp', 'a'],
    ['a', 'ArrowUp', 'a'],
    ['b', 'Home', 'a'],
    ['a', 'End', 'c'],
    ['a', 'Tab', null],
  ])('from %s, %s reaches %s', (from, k, to) => expect(rowAfterKey(ids, from, k)).toBe(to));

  it('has no row to reach in an empty queue', () => expect(rowAfterKey([], null, 'ArrowDown')).toBeNull());

  it.each<[string, string | null]>([
    ['a', 'b'],
    ['b', 'c'],
    ['c', 'b'],
    ['gone', null],
  ])('removing %s moves the focus to %s', (removed, next) => expect(rowAfterRemoval(ids, removed)).toBe(next));
  it('removing the last row leaves the queue for the drop zone', () => expect(rowAfterRemoval(['only'], 'only')).toBeNull());

  it('holds its Tab stop on the selected row, else the first', () => {
    const queue = [row('a'), row('b')];
    expect(activeRowId(state({ queue, selectedItemId: 'b' }))).toBe('b');
    expect(activeRowId(state({ queue, selectedItemId: 'removed' }))).toBe('a');
    expect(activeRowId(state({ queue: [], selectedItemId: null }))).toBeNull();
  });
});

describe('the live region', () => {
  it('names each row that ended and then the run', () => {
    const before = state({ queue: [row('a', 'processing'), row('b', 'queued'), row('c', 'completed')] });
    const after = state({
      queue: [row('a', 'completed'), row('b', 'cancelled'), row('c', 'completed'), row('d', 'failed')],
      runSummary: { heading: 'Cancelled: 1 saved, 1 not processed', tone: 'warn', detail: '' },
    });
    expect(announcementsFor(before, after)).toEqual(['a.mp4 finished.', 'b.mp4 cancelled.', 'Cancelled: 1 saved, 1 not processed']);
    expect(announcementsFor(after, after)).toEqual([]);
  });
});
