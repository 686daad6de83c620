import { useState } from 'react';
import { openOutputFolder, reveal, undoRemoval } from '../operations';
import { toggleDetails } from '../state/flashes';
import type { RunSummary } from '../state/page';
import { usePage, useStore } from './page';

// How the last run ended, with where its videos went.
function SummaryFlash({ summary, lastOutputPath }: { summary: RunSummary; lastOutputPath: string | null }) {
  const store = useStore();
  const [open, setOpen] = useState(false);
  return (
    <div className={`flash ${summary.tone} run-summary`} role="status" data-testid="run-summary">
      <span className="run-summary-heading" data-testid="run-summary-heading">
        {summary.heading}
      </span>
      {lastOutputPath && (
        <>
          <button type="button" className="link" onClick={() => void reveal(store, lastOutputPath)}>
            Show last output
          </button>
          <button type="button" className="link" onClick={() => void openOutputFolder(store)}>
            Open output folder
          </button>
        </>
      )}
      {summary.detail && (
        <button type="button" className="link" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? 'Hide details' : 'Show details'}
        </button>
      )}
      {summary.detail && open && <div className="run-summary-detail">{summary.detail}</div>}
    </div>
  );
}

// The init-error, error, success and notice flashes and the run's summary at the top of the main
// column.
export default function Flashes() {
  const [state, store] = usePage('initError', 'errorMessage', 'errorDetail', 'detailsShown', 'successMessage', 'lastOutputPath', 'runSummary', 'notice');
  return (
    <>
      {state.initError && (
        <div className="flash warn" data-testid="init-error">
          {state.initError}
        </div>
      )}
      {state.errorMessage && (
        <div className="flash warn" role="alert" data-testid="error-flash">
          <span>{state.errorMessage}</span>
          {state.errorDetail && (
            <button type="button" className="link" aria-expanded={state.detailsShown} onClick={() => store.update(toggleDetails)}>
              {state.detailsShown ? 'Hide details' : 'Show details'}
            </button>
          )}
          {state.errorDetail && state.detailsShown && <pre>{state.errorDetail}</pre>}
        </div>
      )}
      {state.runSummary && <SummaryFlash key={state.runSummary.heading} summary={state.runSummary} lastOutputPath={state.lastOutputPath} />}
      {state.successMessage && (
        <div className="flash ok" role="status" data-testid="success-flash">
          <span>{state.successMessage}</span>
        </div>
      )}
      {state.notice && (
        <div className="flash info" role="status" data-testid="notice">
          <span>{state.notice.text}</span>
          {state.notice.undo && (
            <button type="button" className="link" onClick={() => void undoRemoval(store)}>
              Undo
            </button>
          )}
        </div>
      )}
    </>
  );
}
