// The flashes at the top of the view: one at a time, a new one replacing the one shown (an error,
// the run's summary, a notice or a success). The reporting rule: a message and its technical
// detail are always set together, so "Show details" belongs to the message shown.
import type { ErrorInfo } from '../bridge';
import type { FlashSlice, Notice, RunSlice, RunSummary } from './page';

// What the flashes read and write: their own slice and the run's summary, which is one of them.
type Flashed = FlashSlice & Pick<RunSlice, 'runSummary'>;

// How long a success flash stays; errors, notices and the run's summary stay until replaced or
// closed.
export const SUCCESS_FLASH_MS = 8000;

const noFlash = { errorMessage: null, errorDetail: null, successMessage: null, runSummary: null, notice: null, detailsShown: false } as const;

export function reportError<S extends Flashed>(s: S, error: Pick<ErrorInfo, 'message'> & { technical?: string | null }): S {
  return { ...s, ...noFlash, errorMessage: error.message, errorDetail: error.technical ?? null };
}

export function showRunSummary<S extends Flashed>(s: S, runSummary: RunSummary): S {
  return { ...s, ...noFlash, runSummary };
}

// A failure shown with a fall-back text when its message is empty.
export function reportErrorOr<S extends Flashed>(s: S, error: ErrorInfo, fallback: string): S {
  return reportError(s, { message: error.message === '' ? fallback : error.message, technical: error.technical });
}

export function clearError<S extends Flashed>(s: S): S {
  return { ...s, errorMessage: null, errorDetail: null };
}

export function showSuccess<S extends Flashed>(s: S, message: string): S {
  return { ...s, ...noFlash, successMessage: message };
}

// The success flash fades: gone when its time is up, unless another flash replaced it meanwhile.
export function expireSuccess<S extends Flashed>(s: S, message: string): S {
  return s.successMessage === message ? { ...s, successMessage: null } : s;
}

export function clearFlashes<S extends Flashed>(s: S): S {
  return { ...s, ...noFlash };
}

export function toggleDetails<S extends Flashed>(s: S): S {
  return { ...s, detailsShown: !s.detailsShown };
}

// Clears both flashes and the state of the last run (used when an import starts and by Clear all).
export function resetRunState<S extends Flashed & RunSlice>(s: S): S {
  return {
    ...clearFlashes(s),
    lastOutputPath: null,
    cancelling: false,
    cancelRequested: false,
    detailsShown: false,
  };
}

export function showNotice<S extends Flashed>(s: S, text: string, undo: Notice['undo'] = null): S {
  return { ...s, ...noFlash, notice: { text, undo } };
}

// The notice loses its "Undo" when its time is up (the same notice only).
export function expireUndo<S extends Flashed>(s: S, notice: Notice): S {
  return s.notice === notice ? { ...s, notice: { ...notice, undo: null } } : s;
}
