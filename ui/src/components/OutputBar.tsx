import { cancelRun, startRun } from '../operations';
import { baseName } from '../state/format';
import { setView, type PageState } from '../state/page';
import { batchSecondsLeft, batchTimeLeftText, canProcess, overallPercent } from '../state/run';
import { usePageValue } from './page';

const bar = (s: PageState) => {
  const left = s.processing ? batchSecondsLeft(s) : null;
  return {
    shown: s.queue.length > 0 || s.processing,
    processing: s.processing,
    cancelling: s.cancelling,
    canProcess: canProcess(s),
    percent: s.processing ? overallPercent(s) : 0,
    timeLeft: left === null ? null : batchTimeLeftText(left),
    exportDir: s.exportDir,
  };
};

// Under the queue: where the videos go, Cancel and Process, and while a run is under way the
// overall progress by work with the run's time left.
export default function OutputBar() {
  const [{ shown, processing, cancelling, canProcess: enabled, percent, timeLeft, exportDir }, store] = usePageValue(bar);
  if (!shown) return null;
  return (
    <div className="output-bar" data-testid="output-bar">
      <div className="output-row">
        <button
          type="button"
          className="link saving-to"
          title={exportDir ?? undefined}
          data-testid="saving-to"
          onClick={() => store.update((s) => setView(s, 'settings'))}
        >
          Saving to: {exportDir === null ? 'beside each source' : baseName(exportDir)}
        </button>
        <div className="output-buttons">
          {processing && (
            <button type="button" className="button danger wide" disabled={cancelling} onClick={() => void cancelRun(store)}>
              {cancelling ? 'Cancelling…' : 'Cancel'}
            </button>
          )}
          <button type="button" className="button primary wide" disabled={!enabled} onClick={() => void startRun(store)}>
            {processing ? 'Processing' : 'Process'}
          </button>
        </div>
      </div>
      {processing && (
        <div className="overall">
          <div
            className="overall-progress"
            role="progressbar"
            aria-label="Overall progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            aria-valuetext={timeLeft ? `${percent}%, ${timeLeft}` : `${percent}%`}
            data-testid="overall-progress"
          >
            <div className="overall-progress-fill" style={{ width: `${percent}%` }} />
          </div>
          <span className="overall-text" data-testid="batch-time-left">
            {percent}%{timeLeft ? ` · ${timeLeft}` : ''}
          </span>
        </div>
      )}
    </div>
  );
}
