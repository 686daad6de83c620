// The flashes at the top of the view: one at a time, a new one replacing the one shown (an error,
// the run's summary, a notice or a success). The reporting rule: a message and its technical
// detail are always set together, so "Show details" belongs to the message shown.
import type { ErrorInfo } from '../bridge';
import type { Notice, PageState, RunSummary } from './page';

// How long a success flash stays; errors, notices and the run's summary stay until replaced or
// closed.
export const SUCCESS_FLASH_MS = 8000;

const noFlash = { errorMessage: null, errorDetail: null, successMessage: null, runSummary: null, notice: null, detailsShown: false } as const;

export function reportError(s: PageState, error: Pick<ErrorInfo, 'message'> & { technical?: string | null }): PageState {
  return { ...s, ...noFlash, errorMessage: error.message, errorDetail: error.technical ?? null };
}

export function showRunSummary(s: PageState, runSummary: RunSummary): PageState {
  return { ...s, ...noFlash, runSummary };
}

// A failure shown with a fall-back text when its message is empty.
export function reportErrorOr(s: PageState, error: ErrorInfo, fallback: string): PageState {
  return reportError(s, { message: error.message === '' ? fallback : error.message, technical: error.technical });
}

export function clearError(s: PageState): PageState {
  return { ...s, errorMessage: null, errorDetail: null };
}

export function showSuccess(s: PageState, message: string): PageState {
  return { ...s, ...noFlash, successMessage: message };
}

// The success flash fades: gone when its time is up, unless another flash replaced it meanwhile.
export function expireSuccess(s: PageState, message: string): PageState {
  return s.successMessage === message ? { ...s, successMessage: null } : s;
}

export function clearFlashes(s: PageState): PageState {
  return { ...s, ...noFlash };
}

export function toggleDetails(s: PageState): PageState {
  return { ...s, detailsShown: !s.detailsShown };
}

// Clears both flashes and the state of the last run (used when an import starts and by Clear all).
export function resetRunState(s: PageState): PageState {
  return {
    ...clearFlashes(s),
    lastOutputPath: null,
    cancelling: false,
    cancelRequested: false,
    detailsShown: false,
  };
}

export function showNotice(s: PageState, text: string, undo: Notice['undo'] = null): PageState {
  return { ...s, ...noFlash, notice: { text, undo } };
}

// The notice loses its "Undo" when its time is up (the same notice only).
export function expireUndo(s: PageState, notice: Notice): PageState {
  return s.notice === notice ? { ...s, notice: { ...notice, undo: null } } : s;
}
