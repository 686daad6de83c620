// The page's whole state. It lives in memory only: a reload (Refresh) starts it afresh.
import type { AppStatus, MediaToolsStatus, Preset, UpdateOffer, VideoMetadata } from '../commands';

export type View = 'convert' | 'history' | 'settings' | 'help';
export type QueueStatus = 'queued' | 'processing' | 'completed' | 'failed' | 'cancelled';

export interface QueueItem {
  id: string;
  path: string;
  fileName: string;
  status: QueueStatus;
  error: string | null;
  outputPath: string | null;
  meta: VideoMetadata | null;
  progressPercent: number | null;
  // Seconds left of the running job, as the core last estimated them.
  etaSecs: number | null;
}

export interface HistoryEntry {
  id: string;
  at: number;
  fileName: string;
  speed: number;
  status: 'completed' | 'failed' | 'cancelled';
  outputPath: string | null;
  error: string | null;
}

export interface PageState {
  view: View;
  appStatus: AppStatus | null;
  toolsStatus: MediaToolsStatus | null;
  initError: string | null;
  errorMessage: string | null;
  errorDetail: string | null;
  detailsShown: boolean;
  successMessage: string | null;
  lastOutputPath: string | null;
  queue: QueueItem[];
  selectedItemId: string | null;
  importing: boolean;
  dragOver: boolean;
  processing: boolean;
  cancelling: boolean;
  cancelRequested: boolean;
  history: HistoryEntry[];
  presets: Preset[];
  selectedPresetId: string;
  speed: number;
  speedText: string;
  // Why the custom box's last committed text was refused; none while the box holds the speed in
  // force or is being edited.
  speedTextError: string | null;
  preservePitch: boolean;
  exportDir: string | null;
  newPresetName: string;
  savingPreset: boolean;
  updateOffer: UpdateOffer | null;
  updateDismissed: boolean;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  updateNotice: string | null;
  updateError: string | null;
  downloadedBytes: number;
  downloadTotal: number | null;
  exportingSupport: boolean;
}

export const initialState: PageState = {
  view: 'convert',
  appStatus: null,
  toolsStatus: null,
  initError: null,
  errorMessage: null,
  errorDetail: null,
  detailsShown: false,
  successMessage: null,
  lastOutputPath: null,
  queue: [],
  selectedItemId: null,
  importing: false,
  dragOver: false,
  processing: false,
  cancelling: false,
  cancelRequested: false,
  history: [],
  presets: [],
  selectedPresetId: '',
  speed: 1.25,
  speedText: '1.25',
  speedTextError: null,
  preservePitch: true,
  exportDir: null,
  newPresetName: '',
  savingPreset: false,
  updateOffer: null,
  updateDismissed: false,
  checkingUpdate: false,
  installingUpdate: false,
  updateNotice: null,
  updateError: null,
  downloadedBytes: 0,
  downloadTotal: null,
  exportingSupport: false,
};

// A speed is valid when it is a finite number from MIN_SPEED to MAX_SPEED, both ends included:
// the range the core accepts. Every range text of the page is written from these two.
export const MIN_SPEED = 0.1;
export const MAX_SPEED = 100;
export function isValidSpeed(speed: number): boolean {
  return Number.isFinite(speed) && speed >= MIN_SPEED && speed <= MAX_SPEED;
}

export function setView(s: PageState, view: View): PageState {
  return { ...s, view };
}
