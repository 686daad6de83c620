// The page's whole state, in slices. It lives in memory; what outlives the window (History, the
// export folder, the appearance, the last speed and audio choice) is stored by the core.
import type { Appearance } from '../appearance';
import { closedPreview, type PreviewState } from './preview';
import type { RowOverride } from './rowSpeed';
import type { AppStatus, AudioChoice, MediaToolsStatus, Preset, StoredHistoryEntry, UpdateOffer, VideoMetadata } from '../commands';

export type View = 'convert' | 'history' | 'settings' | 'help';
// "unreadable": inspection refused the file, so it is never sent; "failed": a run failed it.
export type QueueStatus = 'queued' | 'unreadable' | 'processing' | 'completed' | 'failed' | 'cancelled';

// The settings one job is made with.
export interface RowSettings {
  speed: number;
  audio: AudioChoice;
  smoothMotion: boolean;
}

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
  // The settings of the run that last took the row; a row that ran shows these, not the rail's.
  madeWith: RowSettings | null;
  // What the row sets for itself rather than following the rail (state/rowSpeed.ts).
  override: RowOverride | null;
}

// One job of a run: its row and the settings it is made with, fixed when the run starts.
export interface RunJob extends RowSettings {
  rowId: string;
}

// The run under way, or the last one: its jobs in queue order.
export interface Run {
  jobs: RunJob[];
}

// How a run ended, in words: the heading, its look, and how the core shared the work out.
export interface RunSummary {
  heading: string;
  tone: 'ok' | 'warn';
  detail: string;
}

// What a removal took away, so that "Undo" can put it back: queue rows (with the selection) or a
// custom preset.
export type Undo =
  | { kind: 'rows'; queue: QueueItem[]; selectedItemId: string | null }
  | { kind: 'preset'; preset: Preset };

// A neutral flash: what an import skipped or queued again, what a removal took away.
export interface Notice {
  text: string;
  undo: Undo | null;
}

// One finished job in History, as the core keeps it between starts; the audio choice it was made
// with, when known.
export type HistoryEntry = Omit<StoredHistoryEntry, 'audio'> & { audio?: AudioChoice | null };

// The page state is one record made of slices, one per view or part of the frame, each with its
// own fields and starting values. The store holds the whole record; a transition names the
// slices it reads in its parameter type when it needs no others.

// The frame around the views: the view shown and what start-up learnt of the core.
export interface FrameSlice {
  view: View;
  appStatus: AppStatus | null;
  toolsStatus: MediaToolsStatus | null;
  initError: string | null;
}

// The flashes at the top of the view (state/flashes.ts); the run's summary is the run's own.
export interface FlashSlice {
  errorMessage: string | null;
  errorDetail: string | null;
  detailsShown: boolean;
  successMessage: string | null;
  notice: Notice | null;
}

// The queue and how files come into it.
export interface QueueSlice {
  queue: QueueItem[];
  selectedItemId: string | null;
  importing: boolean;
  // Which file of the import is being read ("Reading 3 of 12…").
  importProgress: { current: number; total: number } | null;
  dragOver: boolean;
}

// The run under way or the last one, and how it ended.
export interface RunSlice {
  processing: boolean;
  cancelling: boolean;
  cancelRequested: boolean;
  run: Run | null;
  runSummary: RunSummary | null;
  lastOutputPath: string | null;
}

// The History view's entries, newest first.
export interface HistorySlice {
  history: HistoryEntry[];
}

// The rail: the speed, its presets, the audio choice and the motion.
export interface SpeedSlice {
  presets: Preset[];
  selectedPresetId: string;
  speed: number;
  speedText: string;
  // Why the custom box's last committed text was refused; none while the box holds the speed in
  // force or is being edited.
  speedTextError: string | null;
  // The audio choice up to 4x, and the one above 4x ("remove" until the user picks another while
  // the speed is above 4x); state/audio.ts.
  audio: AudioChoice;
  fastAudio: AudioChoice;
  // Interpolated frames when slowing down, blended ones when speeding up.
  smoothMotion: boolean;
  newPresetName: string;
  savingPreset: boolean;
}

// The Settings view.
export interface SettingsSlice {
  exportDir: string | null;
  appearance: Appearance;
  // Outputs take their source's file dates; WebM's video encoder.
  keepFileDates: boolean;
  webmVideo: 'vp9' | 'av1';
  // The rail's "Lossless when possible", stored with the settings.
  losslessWhenPossible: boolean;
}

// Checks for a new version, its offer and its install (the banners and the Help view).
export interface UpdateSlice {
  updateOffer: UpdateOffer | null;
  updateDismissed: boolean;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  updateNotice: string | null;
  updateError: string | null;
  // The system's own text behind updateError, shown under "Show details".
  updateErrorDetail: string | null;
  downloadedBytes: number;
  downloadTotal: number | null;
}

// The preview panel of the Convert view (state/preview.ts).
export interface PreviewSlice {
  preview: PreviewState;
  // Output sizes the core measured, by source and settings (state/sizeEstimate.ts sizeKey).
  sizes: Record<string, number>;
}

// The Help view's support zip.
export interface SupportSlice {
  exportingSupport: boolean;
}

export type PageState = FrameSlice & FlashSlice & QueueSlice & RunSlice & HistorySlice & SpeedSlice & SettingsSlice & UpdateSlice & SupportSlice & PreviewSlice;

export const initialFrame: FrameSlice = { view: 'convert', appStatus: null, toolsStatus: null, initError: null };

export const initialFlashes: FlashSlice = { errorMessage: null, errorDetail: null, detailsShown: false, successMessage: null, notice: null };

export const initialQueue: QueueSlice = { queue: [], selectedItemId: null, importing: false, importProgress: null, dragOver: false };

export const initialRun: RunSlice = { processing: false, cancelling: false, cancelRequested: false, run: null, runSummary: null, lastOutputPath: null };

export const initialHistory: HistorySlice = { history: [] };

export const initialSpeed: SpeedSlice = {
  presets: [],
  selectedPresetId: '',
  speed: 1.25,
  speedText: '1.25',
  speedTextError: null,
  audio: 'keep-pitch',
  fastAudio: 'remove',
  smoothMotion: false,
  newPresetName: '',
  savingPreset: false,
};

export const initialSettings: SettingsSlice = { exportDir: null, appearance: 'system', keepFileDates: true, webmVideo: 'vp9', losslessWhenPossible: true };

export const initialUpdate: UpdateSlice = {
  updateOffer: null,
  updateDismissed: false,
  checkingUpdate: false,
  installingUpdate: false,
  updateNotice: null,
  updateError: null,
  updateErrorDetail: null,
  downloadedBytes: 0,
  downloadTotal: null,
};

export const initialSupport: SupportSlice = { exportingSupport: false };

export const initialPreview: PreviewSlice = { preview: closedPreview, sizes: {} };

export const initialState: PageState = {
  ...initialFrame,
  ...initialFlashes,
  ...initialQueue,
  ...initialRun,
  ...initialHistory,
  ...initialSpeed,
  ...initialSettings,
  ...initialUpdate,
  ...initialSupport,
  ...initialPreview,
};

// A speed is valid when it is a finite number from MIN_SPEED to MAX_SPEED, both ends included:
// the range the core accepts. Every range text of the page is written from these two.
export const MIN_SPEED = 0.1;
export const MAX_SPEED = 100;
export function isValidSpeed(speed: number): boolean {
  return Number.isFinite(speed) && speed >= MIN_SPEED && speed <= MAX_SPEED;
}

export function setView<S extends FrameSlice>(s: S, view: View): S {
  return { ...s, view };
}
