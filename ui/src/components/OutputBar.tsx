import { cancelRun, startRun } from '../operations';
import type { PageState } from '../state/page';
import { canProcess, overallPercent, pendingCount } from '../state/run';
import { usePageValue } from './page';

const bar = (s: PageState) => ({
  shown: pendingCount(s.queue) > 0 || s.processing,
  processing: s.processing,
  cancelling: s.cancelling,
  canProcess: canProcess(s),
  percent: s.processing ? overallPercent(s.queue) : 0,
});

// Under the queue: Cancel and Process, and while a run is under way the overall progress.
export default function OutputBar() {
  const [{ shown, processing, cancelling, canProcess: enabled, percent }, store] = usePageValue(bar);
  if (!shown) return null;
  return (
    <div className="output-bar" data-testid="output-bar">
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
      {processing && (
        <div
          className="overall-progress"
          role="progressbar"
          aria-label="Overall progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          data-testid="overall-progress"
        >
          <div className="overall-progress-fill" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}
