import { clearStoredHistory, reveal } from '../operations';
import { formatFinishedAt } from '../state/format';
import type { HistoryEntry } from '../state/page';
import { historySpeedText } from '../state/run';
import { usePage } from './page';
import { HISTORY_LIMIT } from '../state/history';

const STATUS_WORD: Record<HistoryEntry['status'], string> = { completed: 'Done', failed: 'Failed', cancelled: 'Cancelled' };

// The finished jobs, newest first, as History keeps them between starts.
export default function HistoryView() {
  const [{ history }, store] = usePage('history');
  const now = Date.now();
  return (
    <section className="card" aria-labelledby="history-title" data-testid="history-view">
      <div className="card-head">
        <h2 className="card-title" id="history-title">
          History
        </h2>
        <button type="button" className="button small" disabled={history.length === 0} onClick={() => void clearStoredHistory(store)}>
          Clear
        </button>
      </div>
      <p className="hint history-hint">Your last {HISTORY_LIMIT} exports, kept between starts. Clear empties the list.</p>
      {history.length === 0 ? (
        <p className="muted history-empty">No exports yet. Process a video on Convert.</p>
      ) : (
        <div className="history-frame">
          <table className="history-table">
            <thead>
              <tr>
                <th scope="col">Time</th>
                <th scope="col">File</th>
                <th scope="col">Speed</th>
                <th scope="col">Status</th>
                <th scope="col">
                  <span className="visually-hidden">Output</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {history.map((entry) => (
                <tr key={entry.id} data-testid="history-row">
                  <td className="muted">{formatFinishedAt(entry.at, now)}</td>
                  <td>
                    <span className="history-file" title={entry.fileName}>
                      {entry.fileName}
                    </span>
                  </td>
                  <td>{historySpeedText(entry.speed)}</td>
                  <td>
                    <span className={`history-status ${entry.status}`}>{STATUS_WORD[entry.status]}</span>
                  </td>
                  <td>
                    {entry.outputPath && (
                      <button type="button" className="link" onClick={() => void reveal(store, entry.outputPath!)}>
                        Show
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
