// The page side of the update flow: checks, the offer and its banner, the install and its download.
import type { UpdateOffer, UpdateProgressPayload } from '../commands';
import type { UpdateSlice } from './page';

export const LATEST_VERSION_NOTICE = 'You have the latest version.';
export const CHECK_FAILED = 'Could not check for updates. Try again later.';
export const INSTALL_FAILED = 'Could not install the update. Try again later.';
export const availableNotice = (version: string) => `Version ${version} is available.`;

export function downloadPercent(s: Pick<UpdateSlice, 'downloadedBytes' | 'downloadTotal'>): number | null {
  if (s.downloadTotal === null || !(s.downloadTotal > 0)) return null;
  return Math.min(100, Math.round((s.downloadedBytes / s.downloadTotal) * 100));
}

export function updateBannerShown(s: Pick<UpdateSlice, 'updateOffer' | 'updateDismissed' | 'installingUpdate'>): boolean {
  return s.updateOffer !== null && !s.updateDismissed && !s.installingUpdate;
}

export function beginCheck<S extends UpdateSlice>(s: S, manual: boolean): S {
  return { ...s, checkingUpdate: true, updateError: null, updateErrorDetail: null, updateNotice: manual ? null : s.updateNotice };
}

export function checkAnswered<S extends UpdateSlice>(s: S, offer: UpdateOffer | null, manual: boolean): S {
  if (offer) {
    return { ...s, updateOffer: offer, updateDismissed: false, updateNotice: manual ? availableNotice(offer.version) : s.updateNotice };
  }
  return { ...s, updateOffer: null, updateNotice: manual ? LATEST_VERSION_NOTICE : s.updateNotice };
}

// A failed manual check shows its message; a failed silent check changes nothing.
export function checkFailed<S extends UpdateSlice>(s: S, message: string, manual: boolean, detail: string | null = null): S {
  if (!manual) return s;
  return { ...s, updateError: message === '' ? CHECK_FAILED : message, updateErrorDetail: detail, updateNotice: null };
}

export function endCheck<S extends UpdateSlice>(s: S): S {
  return { ...s, checkingUpdate: false };
}

export function dismissUpdate<S extends UpdateSlice>(s: S): S {
  return { ...s, updateDismissed: true };
}

export function canInstall(s: UpdateSlice): boolean {
  return s.updateOffer !== null && !s.installingUpdate;
}

export function beginInstall<S extends UpdateSlice>(s: S): S {
  return { ...s, installingUpdate: true, updateError: null, updateErrorDetail: null, downloadedBytes: 0, downloadTotal: null };
}

// "Later" while the update downloads: the download stops and the offer is put away, as "Later" does
// before an install.
export function installCancelled<S extends UpdateSlice>(s: S): S {
  return { ...s, installingUpdate: false, updateDismissed: true, updateError: null, updateErrorDetail: null };
}

export function installFailed<S extends UpdateSlice>(s: S, message: string): S {
  return { ...s, installingUpdate: false, updateError: message === '' ? INSTALL_FAILED : message, updateErrorDetail: null };
}

export function downloadProgress<S extends UpdateSlice>(s: S, p: UpdateProgressPayload): S {
  return { ...s, downloadedBytes: p.downloaded, downloadTotal: p.contentLength };
}

export function downloadFinished<S extends UpdateSlice>(s: S): S {
  return s.downloadTotal ? { ...s, downloadedBytes: s.downloadTotal } : s;
}
