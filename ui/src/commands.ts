// The page's contract with the core: the argument and result types of every command and the
// payload of every event, as the core writes its JSON. Every call of the page goes through here.
import { invoke as bridgeInvoke, listen as bridgeListen, type UnlistenFn } from './bridge/core';
import type { NoArgs } from './bridge/transport';
import type { DragDropEvent, LogRecord } from './bridge/shell';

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
  // "Lossless when possible": the video copied untouched where the source allows it.
  losslessWhenPossible?: boolean;
}

// What save_preferences sets: each key given is stored (null clears it), absent keys stay.
export type PreferencesChange = Partial<Pick<AppSettings, 'appearance' | 'lastSpeed' | 'lastAudio' | 'lastPresetId' | 'keepFileDates' | 'webmVideo' | 'losslessWhenPossible'>>;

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
  /** The video copied with its timestamps scaled where the source allows it; re-encoded otherwise. */
  lossless?: boolean;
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
  /** Whether the video was copied losslessly; when asked but refused, why not. */
  losslessApplied?: boolean;
  losslessReason?: string | null;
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

// A playable stand-in the core made for a source the web view cannot decode: 20 s of it, 480p
// H.264/AAC, in the cache folder.
export interface PreviewClip {
  path: string;
  startSecs: number;
  durationSecs: number;
  reused: boolean;
}

// Five seconds of a source made as the run would make them, in the cache folder.
export interface SampleClip {
  path: string;
  startSecs: number;
  sourceSecs: number;
  durationSecs: number;
  args: string[];
}

// The size of a run's output, measured on the whole video or on stretches of it.
export interface SizeEstimate {
  bytes: number;
  whole: boolean;
}

export type { NoArgs };

// Every command the page sends: its arguments and its result, as the core reads and writes them.
export interface Commands {
  get_app_status: [NoArgs, AppStatus];
  get_media_tools_status: [NoArgs, MediaToolsStatus];
  inspect_video: [{ path: string }, VideoMetadata];
  list_presets: [NoArgs, Preset[]];
  save_preset: [{ name: string; speed: number; preservePitch: boolean }, Preset];
  delete_preset: [{ id: string }, null];
  get_settings: [NoArgs, AppSettings];
  save_export_dir: [{ exportDir: string | null }, AppSettings];
  save_preferences: [{ change: PreferencesChange }, AppSettings];
  get_history: [NoArgs, StoredHistoryEntry[]];
  // Answers the stored History with the new entries first.
  add_history: [{ entries: StoredHistoryEntry[] }, StoredHistoryEntry[]];
  clear_history: [NoArgs, null];
  process_batch: [{ request: BatchProcessRequest }, BatchProcessResult];
  // Whether a run was under way to cancel.
  cancel_processing: [NoArgs, boolean];
  get_log_dir: [NoArgs, string];
  // Answers the folder it opened.
  open_log_dir: [NoArgs, string];
  export_support_zip: [{ outputPath: string }, SupportZipResult];
  // None when Velora is up to date.
  check_app_update: [NoArgs, UpdateOffer | null];
  install_app_update: [NoArgs, null];
  // Stops an install while it downloads; its install_app_update then fails with "The update was
  // cancelled.".
  cancel_update: [NoArgs, null];
  // The preview panel: a proxy around a position, a 5 s sample from it, the output's size, and
  // stopping whatever is being made for the panel (whether anything was).
  make_preview: [{ path: string; positionSecs: number }, PreviewClip];
  make_sample: [{ request: ProcessRequest; positionSecs: number }, SampleClip];
  estimate_size: [{ request: ProcessRequest }, SizeEstimate];
  cancel_preview: [NoArgs, boolean];
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K][0];
export type CommandResult<K extends CommandName> = Commands[K][1];

// The arguments of a command: none may be given for a command that takes none.
type ArgList<A> = A extends NoArgs ? [args?: A] : [args: A];

// Calls a command of the core; rejects with the error value as the core produced it (a
// CommandError, or a text for the commands that answer one).
export function invoke<K extends CommandName>(name: K, ...args: ArgList<CommandArgs<K>>): Promise<CommandResult<K>> {
  return bridgeInvoke<CommandResult<K>>(name, args[0] ?? {});
}

// Every event the page listens to, from the core and from the window shell, with its payload.
export interface Events {
  'process-progress': ProcessProgress;
  'update-download-progress': UpdateProgressPayload;
  'update-download-finished': null;
  // Files opened with Velora (its command line, the file manager, a later start) arrive as a
  // "drop" at position 0,0. A drop that comes while nothing listens is kept by the transport for
  // the first listener, so the drop handler may subscribe after start-up.
  'velora://drag-drop': DragDropEvent;
  // The core's log stream (bridge/shell.ts prints it to the console).
  'log://log': LogRecord;
}

export type EventName = keyof Events;

// Hands each payload of the named event to the handler; yields the function that stops it.
export function listen<K extends EventName>(name: K, handler: (payload: Events[K]) => void): Promise<UnlistenFn> {
  return bridgeListen<Events[K]>(name, (e) => handler(e.payload));
}
