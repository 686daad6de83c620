// The page's whole state. It lives in memory; what outlives the window (History, the export
// folder, the appearance, the last speed and audio choice) is stored by the core.
import type { Appearance } from '../appearance';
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
  // Which file of the import is being read ("Reading 3 of 12…").
  importProgress: { current: number; total: number } | null;
  notice: Notice | null;
  dragOver: boolean;
  processing: boolean;
  cancelling: boolean;
  cancelRequested: boolean;
  run: Run | null;
  runSummary: RunSummary | null;
  history: HistoryEntry[];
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
  exportDir: string | null;
  appearance: Appearance;
  // Outputs take their source's file dates; WebM's video encoder.
  keepFileDates: boolean;
  webmVideo: 'vp9' | 'av1';
  newPresetName: string;
  savingPreset: boolean;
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
  importProgress: null,
  notice: null,
  dragOver: false,
  processing: false,
  cancelling: false,
  cancelRequested: false,
  run: null,
  runSummary: null,
  history: [],
  presets: [],
  selectedPresetId: '',
  speed: 1.25,
  speedText: '1.25',
  speedTextError: null,
  audio: 'keep-pitch',
  fastAudio: 'remove',
  smoothMotion: false,
  exportDir: null,
  appearance: 'system',
  keepFileDates: true,
  webmVideo: 'vp9',
  newPresetName: '',
  savingPreset: false,
  updateOffer: null,
  updateDismissed: false,
  checkingUpdate: false,
  installingUpdate: false,
  updateNotice: null,
  updateError: null,
  updateErrorDetail: null,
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
