import { useCallback, useRef, type KeyboardEvent } from 'react';
import { browse, clearQueue, reveal } from '../operations';
import type { PageState } from '../state/page';
import { queueActions, queueFootText, removeFinished, removeRow, removeUnreadable, retryAllFailedAndCancelled, retryRow, selectRow } from '../state/queue';
import { isRemoveKey, rowAfterKey, rowAfterRemoval } from '../state/keyboard';
import { closePreviewPanel, openPreview, previewFollowsSelection } from '../state/previewRow';
import { togglePlaying } from '../state/preview';
import { overallPercent } from '../state/run';
import { usePage, usePageValue } from './page';
import QueueRow from './QueueRow';

const rowIds = (s: PageState) => s.queue.map((item) => item.id);
const footText = (s: PageState) => queueFootText(s.queue, s.processing, overallPercent(s));
const actionsOf = (s: PageState) => queueActions(s.queue);

// The foot line follows every row; drawn on its own so that the card is not drawn again.
function QueueFoot() {
  const [text] = usePageValue(footText);
  return (
    <div className="queue-foot" data-testid="queue-foot">
      {text}
    </div>
  );
}

export default function QueueCard() {
  const [{ processing }, store] = usePage('processing');
  const [ids] = usePageValue(rowIds);
  const [actions] = usePageValue(actionsOf);
  const onRetry = useCallback((id: string) => store.update((s) => retryRow(s, id)), [store]);
  // Choosing a row shows it in the preview; Space on the row it shows plays or pauses it.
  const onSelect = useCallback(
    (id: string, byKey: string | null) =>
      store.update((s) => (byKey === ' ' && s.preview.rowId === id ? { ...s, preview: togglePlaying(s.preview) } : openPreview(s, id))),
    [store],
  );
  const list = useRef<HTMLUListElement>(null);
  // Moves the selection and the focus to a row; without one, to the drop zone's browse button.
  const focusRow = useCallback(
    (id: string | null) => {
      if (id !== null) store.update((s) => previewFollowsSelection(selectRow(s, id)));
      const target =
        id !== null
          ? list.current?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(id)}"]`)
          : document.querySelector<HTMLElement>('[data-testid="drop-zone"] button');
      target?.focus();
    },
    [store],
  );
  const onRemove = useCallback(
    (id: string) => {
      if (store.get().processing) return;
      const next = rowAfterRemoval(store.get().queue.map((item) => item.id), id);
      store.update((s) => previewFollowsSelection(removeRow(s, id)));
      focusRow(next);
    },
    [store, focusRow],
  );
  // Arrows, Home and End move through the rows; Delete and Backspace remove the focused one.
  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const id = (e.target as HTMLElement).dataset.rowId;
    if (id === undefined) return;
    if (e.key === 'Escape' && store.get().preview.rowId !== null) {
      e.preventDefault();
      store.update(closePreviewPanel);
      return;
    }
    if (isRemoveKey(e.key)) {
      e.preventDefault();
      onRemove(id);
      return;
    }
    const next = rowAfterKey(ids, id, e.key);
    if (next === null) return;
    e.preventDefault();
    focusRow(next);
  };
  const onShow = useCallback((path: string) => void reveal(store, path), [store]);
  if (ids.length === 0) return null;
  return (
    <section className="card" aria-labelledby="queue-title" data-testid="queue-card">
      <div className="card-head">
        <h2 className="card-title" id="queue-title">
          Queue ({ids.length})
        </h2>
        <div className="queue-head-buttons">
          <button type="button" className="button small" disabled={processing} onClick={() => void browse(store)}>
            + Add more
          </button>
          <button type="button" className="button small danger" disabled={processing} onClick={() => clearQueue(store)}>
            Clear all
          </button>
        </div>
      </div>
      {(actions.retry || actions.removeFinished || actions.removeUnreadable) && (
        <div className="queue-actions" role="group" aria-label="Queue actions">
          {actions.retry && (
            <button type="button" className="button small" disabled={processing} onClick={() => store.update(retryAllFailedAndCancelled)}>
              Retry all failed and cancelled
            </button>
          )}
          {actions.removeFinished && (
            <button type="button" className="button small" disabled={processing} onClick={() => store.update(removeFinished)}>
              Remove finished
            </button>
          )}
          {actions.removeUnreadable && (
            <button type="button" className="button small" disabled={processing} onClick={() => store.update(removeUnreadable)}>
              Remove unreadable
            </button>
          )}
        </div>
      )}
      <ul className="queue-list" ref={list} aria-label="Videos in the queue" onKeyDown={onKeyDown}>
        {ids.map((id) => (
          <QueueRow key={id} id={id} onSelect={onSelect} onRemove={onRemove} onShow={onShow} onRetry={onRetry} />
        ))}
      </ul>
      <QueueFoot />
    </section>
  );
}
