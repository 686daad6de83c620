import { reveal } from '../operations';
import { toggleDetails } from '../state/flashes';
import { usePage } from './page';

// The init-error, error and success flashes at the top of the main column.
export default function Flashes() {
  const [state, store] = usePage('initError', 'errorMessage', 'errorDetail', 'detailsShown', 'successMessage', 'lastOutputPath');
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
      {state.successMessage && (
        <div className="flash ok" role="status" data-testid="success-flash">
          <span>{state.successMessage}</span>
          {state.lastOutputPath && (
            <button type="button" className="link" onClick={() => void reveal(store, state.lastOutputPath!)}>
              Show last output
            </button>
          )}
        </div>
      )}
    </>
  );
}
