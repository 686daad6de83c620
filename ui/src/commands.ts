// The core's commands and events, one function per command, with argument and result types as
// the core writes its JSON. Every call of the page goes through here.
import { invoke, listen, type UnlistenFn } from './bridge';

export interface AppStatus {
  name: string;
  version: string;
  backendOk: boolean;
}

export interface ToolStatus {
  name: string;
  expectedPath: string;
  present: boolean;
  runnable: boolean;
}

export interface MediaToolsStatus {
  targetTriple: string;
  ffmpeg: ToolStatus;
  ffprobe: ToolStatus;
  ready: boolean;
}

export interface VideoMetadata {
  path: string;
  fileName: string;
  fileSizeBytes: number;
  durationSecs: number | null;
  width: number | null;
  height: number | null;
  frameRate: number | null;
  hasVideo: boolean;
  hasAudio: boolean;
  container: string | null;
  videoCodec: string | null;
  audioCodec: string | null;
  formatName: string | null;
  // The video's colour, when known: transfer and primaries as FFprobe names them
  // ("arib-std-b67", "bt2020"), and bits per sample.
  colorTransfer?: string;
  colorPrimaries?: string;
  bitDepth?: number;
  // For a Dolby Vision video, its base layer without the Dolby Vision layer ("none": profile 5).
  dolbyVision?: 'hdr10' | 'hlg' | 'sdr' | 'none';
  // Subtitle tracks of the source and how many a file of its kind holds (when it has some), and
  // its chapters (when it has some).
  subtitleTracks?: number;
  subtitlesKept?: number;
  chapters?: number;
}

export type PresetKind = 'builtIn' | 'custom';

export interface Preset {
  id: string;
  name: string;
  speed: number;
  preservePitch: boolean;
  kind: PresetKind;
}

export type AudioChoice = 'keep-pitch' | 'follow-speed' | 'remove';

export interface WindowGeometry {
  width: number;
  height: number;
  maximized: boolean;
}

export interface AppSettings {
  exportDir: string | null;
  appearance: 'system' | 'light' | 'dark';
  window: WindowGeometry | null;
  lastSpeed: number | null;
  lastAudio: AudioChoice | null;
  lastPresetId: string | null;
  // "Keep the original file dates": outputs get their source's modification time (on by default).
  keepFileDates?: boolean;
  // "WebM video": VP9 (plays everywhere) or AV1 (faster, smaller; needs a recent player).
  webmVideo?: 'vp9' | 'av1';
}

// What save_preferences sets: each key given is stored (null clears it), absent keys stay.
export type PreferencesChange = Partial<Pick<AppSettings, 'appearance' | 'lastSpeed' | 'lastAudio' | 'lastPresetId' | 'keepFileDates' | 'webmVideo'>>;

// One finished job as History keeps it between starts.
export interface StoredHistoryEntry {
  id: string;
  at: number;
  fileName: string;
  speed: number;
  status: 'completed' | 'failed' | 'cancelled';
  outputPath: string | null;
  error: string | null;
  audio: AudioChoice | null;
}

export interface CommandError {
  code: 'failed' | 'cancelled' | 'busy';
  message: string;
  technical: string | null;
}

export interface ProcessRequest {
  inputPath: string;
  speed: number;
  preservePitch: boolean;
  /** Wins over preservePitch when given. */
  audio?: AudioChoice;
  /** Interpolated frames when slowing down, blended frames when speeding up. */
  smoothMotion?: boolean;
  outputDir: string | null;
  jobIndex: number | null;
  jobTotal: number | null;
}

export interface BatchProcessRequest {
  jobs: ProcessRequest[];
}

export interface ProcessResult {
  outputPath: string;
  speed: number;
  preservePitch: boolean;
  durationSecs: number | null;
  audio?: AudioChoice;
  smoothMotion?: boolean;
  /** "240 fps → 60 fps: every frame kept"; null when the source's rate is unknown. */
  framePlan?: string | null;
}

export interface BatchItemResult {
  inputPath: string;
  ok: boolean;
  result: ProcessResult | null;
  error: CommandError | null;
}

export type DiskKind = 'solidState' | 'rotational' | 'unknown';

export interface HardwareProfile {
  cpuLogicalCores: number;
  diskKind: DiskKind;
  recommendedConcurrency: number;
  reason: string;
}

export interface BatchProcessResult {
  items: BatchItemResult[];
  concurrency: number;
  hardware: HardwareProfile;
}

export type ProgressStatus = 'starting' | 'processing' | 'completed' | 'failed' | 'cancelled';

export interface ProcessProgress {
  status: ProgressStatus;
  percent: number | null;
  message: string | null;
  etaSecs: number | null;
  jobIndex: number | null;
  jobTotal: number | null;
  inputPath: string;
}

export interface SupportZipResult {
  zipPath: string;
  logDir: string;
  filesIncluded: number;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgressPayload {
  downloaded: number;
  contentLength: number | null;
}

export const getAppStatus = () => invoke<AppStatus>('get_app_status');
export const getMediaToolsStatus = () => invoke<MediaToolsStatus>('get_media_tools_status');
export const inspectVideo = (path: string) => invoke<VideoMetadata>('inspect_video', { path });
export const listPresets = () => invoke<Preset[]>('list_presets');
export const savePreset = (name: string, speed: number, preservePitch: boolean) =>
  invoke<Preset>('save_preset', { name, speed, preservePitch });
export const deletePreset = (id: string) => invoke<null>('delete_preset', { id });
export const getSettings = () => invoke<AppSettings>('get_settings');
export const saveExportDir = (exportDir: string | null) => invoke<AppSettings>('save_export_dir', { exportDir });
export const savePreferences = (change: PreferencesChange) => invoke<AppSettings>('save_preferences', { change });
export const getHistory = () => invoke<StoredHistoryEntry[]>('get_history');
export const addHistory = (entries: StoredHistoryEntry[]) => invoke<StoredHistoryEntry[]>('add_history', { entries });
export const clearHistory = () => invoke<null>('clear_history');
export const processBatch = (request: BatchProcessRequest) => invoke<BatchProcessResult>('process_batch', { request });
export const cancelProcessing = () => invoke<boolean>('cancel_processing');
export const getLogDir = () => invoke<string>('get_log_dir');
export const openLogDir = () => invoke<string>('open_log_dir');
export const exportSupportZip = (outputPath: string) => invoke<SupportZipResult>('export_support_zip', { outputPath });
export const checkAppUpdate = () => invoke<UpdateOffer | null>('check_app_update');
export const installAppUpdate = () => invoke<null>('install_app_update');
// Stops an install while it downloads; its install_app_update then fails with "The update was cancelled.".
export const cancelUpdate = () => invoke<null>('cancel_update');

export const onProcessProgress = (handler: (payload: ProcessProgress) => void): Promise<UnlistenFn> =>
  listen<ProcessProgress>('process-progress', (e) => handler(e.payload));
export const onUpdateDownloadProgress = (handler: (payload: UpdateProgressPayload) => void): Promise<UnlistenFn> =>
  listen<UpdateProgressPayload>('update-download-progress', (e) => handler(e.payload));
export const onUpdateDownloadFinished = (handler: () => void): Promise<UnlistenFn> =>
  listen<null>('update-download-finished', () => handler());
