import { useCallback } from 'react';
import { browse, reveal } from '../operations';
import { clearAll, queueFootText, removeRow, selectRow } from '../state/queue';
import { overallPercent } from '../state/run';
import { usePage } from './page';
import QueueRow from './QueueRow';

export default function QueueCard() {
  const [state, store] = usePage();
  const onSelect = useCallback((id: string) => store.update((s) => selectRow(s, id)), [store]);
  const onRemove = useCallback((id: string) => store.update((s) => removeRow(s, id)), [store]);
  const onShow = useCallback((path: string) => void reveal(store, path), [store]);
  if (state.queue.length === 0) return null;
  return (
    <section className="card" aria-labelledby="queue-title" data-testid="queue-card">
      <div className="card-head">
        <h2 className="card-title" id="queue-title">
          Queue ({state.queue.length})
        </h2>
        <div className="queue-head-buttons">
          <button type="button" className="button small" disabled={state.processing} onClick={() => void browse(store)}>
            + Add more
          </button>
          <button type="button" className="button small danger" disabled={state.processing} onClick={() => store.update(clearAll)}>
            Clear all
          </button>
        </div>
      </div>
      <ul className="queue-list">
        {state.queue.map((item) => (
          <QueueRow
            key={item.id}
            item={item}
            selected={item.id === state.selectedItemId}
            speed={state.speed}
            preservePitch={state.preservePitch}
            processing={state.processing}
            onSelect={onSelect}
            onRemove={onRemove}
            onShow={onShow}
          />
        ))}
      </ul>
      <div className="queue-foot" data-testid="queue-foot">
        {queueFootText(state.queue, state.processing, overallPercent(state.queue))}
      </div>
    </section>
  );
}
