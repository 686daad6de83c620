// The page's keyboard shortcuts: Ctrl+O adds videos, Ctrl+Enter processes the queue, Escape
// closes the message at the top (it never cancels a run: a stray key must not end a long batch).
import { useEffect } from 'react';
import { browse, startRun } from '../operations';
import { clearFlashes } from '../state/flashes';
import { shortcutOf } from '../state/keyboard';
import { canProcess } from '../state/run';
import type { Store } from '../state/store';

// After Browse, the focus goes to the first video it added, ready for the arrow keys.
async function addVideos(store: Store): Promise<void> {
  const before = new Set(store.get().queue.map((item) => item.id));
  await browse(store);
  const added = store.get().queue.find((item) => !before.has(item.id));
  if (!added) return;
  store.update((s) => ({ ...s, selectedItemId: added.id }));
  requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(added.id)}"]`)?.focus());
}

export function useShortcuts(store: Store): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const shortcut = shortcutOf(e);
      if (shortcut === null || e.defaultPrevented) return;
      const s = store.get();
      if (shortcut === 'add-videos') {
        e.preventDefault();
        if (s.view === 'convert' && !s.processing && !s.importing) void addVideos(store);
      } else if (shortcut === 'process') {
        e.preventDefault();
        if (s.view === 'convert' && canProcess(s)) void startRun(store);
      } else if (s.errorMessage || s.successMessage || s.runSummary || s.notice) {
        e.preventDefault();
        store.update(clearFlashes);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);
}
