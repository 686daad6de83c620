// The keyboard: which row the arrow keys reach in the queue, where the focus goes when a row is
// removed, and the page's shortcuts.
import type { PageState } from './page';

export type Shortcut = 'add-videos' | 'process' | 'dismiss-flash';

export const SHORTCUTS: readonly { keys: string; what: string }[] = [
  { keys: 'Ctrl+O', what: 'Add videos' },
  { keys: 'Ctrl+Enter', what: 'Process the queue' },
  { keys: '↑ ↓ Home End', what: 'Move through the queue' },
  { keys: 'Delete or Backspace', what: 'Remove the selected video' },
  { keys: 'Escape', what: 'Close the message at the top (never cancels a run)' },
];

type Keys = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

export function shortcutOf(e: Keys): Shortcut | null {
  const ctrl = e.ctrlKey && !e.metaKey && !e.altKey;
  if (ctrl && !e.shiftKey && e.key.toLowerCase() === 'o') return 'add-videos';
  if (ctrl && e.key === 'Enter') return 'process';
  if (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey) return 'dismiss-flash';
  return null;
}

// The row that holds the queue's one Tab stop: the selected row, else the first.
export function activeRowId(s: Pick<PageState, 'queue' | 'selectedItemId'>): string | null {
  if (s.selectedItemId !== null && s.queue.some((item) => item.id === s.selectedItemId)) return s.selectedItemId;
  return s.queue[0]?.id ?? null;
}

// The row an arrow, Home or End key moves to from `current`; none for other keys.
export function rowAfterKey(ids: readonly string[], current: string | null, key: string): string | null {
  if (ids.length === 0) return null;
  const at = current === null ? -1 : ids.indexOf(current);
  switch (key) {
    case 'ArrowDown':
      return ids[Math.min(at + 1, ids.length - 1)];
    case 'ArrowUp':
      return ids[Math.max(at - 1, 0)];
    case 'Home':
      return ids[0];
    case 'End':
      return ids[ids.length - 1];
    default:
      return null;
  }
}

export const isRemoveKey = (key: string) => key === 'Delete' || key === 'Backspace';

// Where the focus goes when `removed` leaves the queue: the row after it, else the one before it,
// else none (the drop zone).
export function rowAfterRemoval(ids: readonly string[], removed: string): string | null {
  const at = ids.indexOf(removed);
  if (at < 0) return null;
  return ids[at + 1] ?? ids[at - 1] ?? null;
}
