// The preview panel within the page: which row it shows, opened by choosing a row (a click, Enter
// or Space on it), following the choice to another row, closed when its row leaves the queue.
import type { PageState, QueueItem, RowSettings } from './page';
import { closePreview, closedPreview, selectRow as previewRowOf } from './preview';
import { rowShownSettings } from './run';

export const canPreview = (item: Pick<QueueItem, 'meta' | 'status'> | undefined): item is QueueItem =>
  !!item && item.meta !== null && item.status !== 'unreadable';

// Selects the row and shows it in the panel (a row that cannot be played is only selected).
export function openPreview(s: PageState, id: string): PageState {
  const item = s.queue.find((row) => row.id === id);
  if (!item) return s;
  const preview = canPreview(item) ? previewRowOf(s.preview, id, item.meta) : closePreview(s.preview);
  if (preview === s.preview && s.selectedItemId === id) return s;
  return { ...s, selectedItemId: id, preview };
}

export function closePreviewPanel(s: PageState): PageState {
  return s.preview === closedPreview ? s : { ...s, preview: closedPreview };
}

// While the panel is open it shows the selected row: moving through the queue with the arrow
// keys takes it along; a row that leaves the queue closes it.
export function previewFollowsSelection(s: PageState): PageState {
  const open = s.preview.rowId;
  if (open === null) return s;
  if (!s.queue.some((row) => row.id === open)) return closePreviewPanel(s);
  return s.selectedItemId !== null && s.selectedItemId !== open ? openPreview(s, s.selectedItemId) : s;
}

export function previewedRow(s: PageState): QueueItem | null {
  return s.queue.find((row) => row.id === s.preview.rowId) ?? null;
}

// What the panel plays the row with: the settings its run would use (or used).
export function previewSettings(s: PageState, item: QueueItem): RowSettings {
  return rowShownSettings(s, item);
}
