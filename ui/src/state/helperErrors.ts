// Failures of the system's own helpers (the network, the file manager, the mail application) in
// words a person understands; the system's own text stays available under "Show details".
import type { ErrorInfo } from '../bridge';

export const NO_NETWORK = 'No network connection: Velora could not check for updates.';
export const NO_FILE_MANAGER = 'No file manager is available to show this file.';
export const NO_MAIL_APP = 'No mail application is set up. Copy the address instead.';

export type Helper = 'update-check' | 'file-manager' | 'mail';

// What libcurl and GIO say when the machine cannot reach the network.
const NETWORK_TROUBLE = /resolve host|could ?n[o']t connect|connection refused|network is unreachable|no route to host|timed? ?out|temporary failure in name resolution/i;

export interface Friendly {
  message: string;
  technical: string | null;
}

// The message for a failed helper, with the raw text as the detail. A failed update check that is
// not the network's fault keeps its own message.
export function friendlyHelperError(helper: Helper, error: Pick<ErrorInfo, 'message' | 'technical'>): Friendly {
  const raw = [error.message, error.technical].filter((t): t is string => !!t && t.trim() !== '').join('\n');
  switch (helper) {
    case 'update-check':
      return NETWORK_TROUBLE.test(raw) ? { message: NO_NETWORK, technical: raw } : { message: error.message, technical: error.technical ?? null };
    case 'file-manager':
      return { message: NO_FILE_MANAGER, technical: raw || null };
    case 'mail':
      return { message: NO_MAIL_APP, technical: raw || null };
  }
}
