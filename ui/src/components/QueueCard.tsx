import { useCallback } from 'react';
import { browse, clearQueue, reveal } from '../operations';
import type { PageState } from '../state/page';
import { queueActions, queueFootText, removeFinished, removeRow, removeUnreadable, retryAllFailedAndCancelled, retryRow, selectRow } from '../state/queue';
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
  const onSelect = useCallback((id: string) => store.update((s) => selectRow(s, id)), [store]);
  const onRemove = useCallback((id: string) => store.update((s) => removeRow(s, id)), [store]);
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
      <ul className="queue-list">
        {ids.map((id) => (
          <QueueRow key={id} id={id} onSelect={onSelect} onRemove={onRemove} onShow={onShow} onRetry={onRetry} />
        ))}
      </ul>
      <QueueFoot />
    </section>
  );
}
