import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { openOutputFolder, reveal, undoRemoval } from '../operations';
import { clearFlashes, expireSuccess, SUCCESS_FLASH_MS, toggleDetails } from '../state/flashes';
import type { RunSummary } from '../state/page';
import { usePage, useStore } from './page';

// The "×" of a flash; Escape does the same.
function CloseFlash() {
  const store = useStore();
  return (
    <button type="button" className="icon-button flash-close" aria-label="Close message" onClick={() => store.update(clearFlashes)}>
      <X size={14} aria-hidden="true" />
    </button>
  );
}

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
      <CloseFlash />
      {summary.detail && open && <div className="run-summary-detail">{summary.detail}</div>}
    </div>
  );
}

// The flash at the top of the main column: the init error, then one message at a time (an error,
// the run's summary, a notice or a success; a new one replaces the one shown). A success fades
// after a few seconds; the others stay until replaced or closed.
export default function Flashes() {
  const [state, store] = usePage('initError', 'errorMessage', 'errorDetail', 'detailsShown', 'successMessage', 'lastOutputPath', 'runSummary', 'notice');
  const success = state.successMessage;
  useEffect(() => {
    if (success === null) return;
    const timer = setTimeout(() => store.update((s) => expireSuccess(s, success)), SUCCESS_FLASH_MS);
    return () => clearTimeout(timer);
  }, [store, success]);
  return (
    <>
      {state.initError && (
        <div className="flash warn" data-testid="init-error">
          {state.initError}
        </div>
      )}
      {state.errorMessage ? (
        <div className="flash warn" role="alert" data-testid="error-flash">
          <span>{state.errorMessage}</span>
          {state.errorDetail && (
            <button type="button" className="link" aria-expanded={state.detailsShown} onClick={() => store.update(toggleDetails)}>
              {state.detailsShown ? 'Hide details' : 'Show details'}
            </button>
          )}
          <CloseFlash />
          {state.errorDetail && state.detailsShown && <pre>{state.errorDetail}</pre>}
        </div>
      ) : state.runSummary ? (
        <SummaryFlash key={state.runSummary.heading} summary={state.runSummary} lastOutputPath={state.lastOutputPath} />
      ) : state.notice ? (
        <div className="flash info" role="status" data-testid="notice">
          <span>{state.notice.text}</span>
          {state.notice.undo && (
            <button type="button" className="link" onClick={() => void undoRemoval(store)}>
              Undo
            </button>
          )}
          <CloseFlash />
        </div>
      ) : success ? (
        <div className="flash ok" role="status" data-testid="success-flash">
          <span>{success}</span>
          <CloseFlash />
        </div>
      ) : null}
    </>
  );
}
