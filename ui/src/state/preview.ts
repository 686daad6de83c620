// The preview panel: which row it shows, what it plays (the source itself, a proxy the core makes
// for a source the web view cannot decode, or a sample encoded as the run would), whether it
// plays, at the row's speed or at 1x to compare, and where. Pure transitions; the panel applies
// the result to its <video>.
import type { AudioChoice, VideoMetadata } from '../commands';
import { formatSpeed } from './format';

// The playback rates WebKitGTK's player takes with sound (found by trying in the window: outside
// them the element refuses the rate or plays silently); a faster or slower speed plays at the
// nearest of them, with a note.
export const MIN_PLAYBACK_RATE = 0.25;
export const MAX_PLAYBACK_RATE = 16;
// ← and → move this many seconds.
export const SEEK_STEP_SECS = 5;

// Video codecs the web view cannot decode here (GStreamer with the libav plugin, no
// gst-plugins-bad): such sources play through a proxy from the start.
export const UNDECODABLE_CODECS: ReadonlySet<string> = new Set(['hevc', 'prores']);

export interface ProxyClip {
  path: string;
  startSecs: number;
  durationSecs: number;
}

export interface SampleClip {
  path: string;
  startSecs: number;
  durationSecs: number;
}

// What the <video> plays.
export type PreviewMedia =
  | { kind: 'source' }
  | { kind: 'proxy-making'; atSecs: number }
  | ({ kind: 'proxy' } & ProxyClip)
  | { kind: 'unplayable'; message: string };

export type SampleState =
  | { status: 'none' }
  | { status: 'making'; atSecs: number }
  | ({ status: 'ready' } & SampleClip)
  | { status: 'failed'; message: string };

export interface PreviewState {
  rowId: string | null;
  media: PreviewMedia;
  playing: boolean;
  // Playing at 1x to compare with the row's speed.
  compare: boolean;
  // Where the preview is, in the source's seconds.
  positionSecs: number;
  sample: SampleState;
  // The sample is shown in place of the source.
  showingSample: boolean;
}

export const closedPreview: PreviewState = {
  rowId: null,
  media: { kind: 'source' },
  playing: false,
  compare: false,
  positionSecs: 0,
  sample: { status: 'none' },
  showingSample: false,
};

export const isOpen = (s: PreviewState) => s.rowId !== null;

export function playsDirectly(meta: Pick<VideoMetadata, 'videoCodec'> | null | undefined): boolean {
  return !UNDECODABLE_CODECS.has(meta?.videoCodec ?? '');
}

// Opens the panel on a row; the same row keeps its state.
export function selectRow(s: PreviewState, rowId: string, meta: Pick<VideoMetadata, 'videoCodec'> | null): PreviewState {
  if (s.rowId === rowId) return s;
  return { ...closedPreview, rowId, media: playsDirectly(meta) ? { kind: 'source' } : { kind: 'proxy-making', atSecs: 0 } };
}

export function closePreview(s: PreviewState): PreviewState {
  return s.rowId === null ? s : closedPreview;
}

export function setPlaying(s: PreviewState, playing: boolean): PreviewState {
  return s.playing === playing ? s : { ...s, playing };
}

export function togglePlaying(s: PreviewState): PreviewState {
  return isOpen(s) ? { ...s, playing: !s.playing } : s;
}

export function toggleCompare(s: PreviewState): PreviewState {
  return isOpen(s) && !s.showingSample ? { ...s, compare: !s.compare } : s;
}

// The player reports where it is, in the source's seconds.
export function played(s: PreviewState, positionSecs: number): PreviewState {
  if (!Number.isFinite(positionSecs) || s.positionSecs === positionSecs) return s;
  return { ...s, positionSecs };
}

// Moves to a source time within the video; a proxy that does not hold it makes way for another.
export function seekTo(s: PreviewState, secs: number, durationSecs: number | null): PreviewState {
  if (!isOpen(s) || s.showingSample || !Number.isFinite(secs)) return s;
  const end = durationSecs !== null && Number.isFinite(durationSecs) && durationSecs > 0 ? durationSecs : Infinity;
  const positionSecs = Math.min(Math.max(0, secs), end);
  const media = s.media;
  if (media.kind === 'proxy' && (positionSecs < media.startSecs || positionSecs >= media.startSecs + media.durationSecs - 0.05)) {
    if (positionSecs < end - 0.05) return { ...s, positionSecs, media: { kind: 'proxy-making', atSecs: positionSecs } };
  }
  return { ...s, positionSecs };
}

export function seekBy(s: PreviewState, deltaSecs: number, durationSecs: number | null): PreviewState {
  return seekTo(s, s.positionSecs + deltaSecs, durationSecs);
}

// The source would not play: a proxy is asked for at the current position.
export function sourceFailed(s: PreviewState): PreviewState {
  if (s.media.kind !== 'source' || s.showingSample) return s;
  return { ...s, media: { kind: 'proxy-making', atSecs: s.positionSecs } };
}

export function proxyMade(s: PreviewState, rowId: string, clip: ProxyClip): PreviewState {
  if (s.rowId !== rowId || s.media.kind !== 'proxy-making') return s;
  return { ...s, media: { kind: 'proxy', ...clip } };
}

export function proxyFailed(s: PreviewState, rowId: string, message: string): PreviewState {
  if (s.rowId !== rowId || s.media.kind !== 'proxy-making') return s;
  return { ...s, media: { kind: 'unplayable', message }, playing: false };
}

export function sampleStarted(s: PreviewState): PreviewState {
  if (!isOpen(s) || s.sample.status === 'making') return s;
  return { ...s, sample: { status: 'making', atSecs: s.positionSecs }, playing: false };
}

// The sample is ready: the panel plays it at once, as it is (its speed is in it).
export function sampleMade(s: PreviewState, rowId: string, clip: SampleClip): PreviewState {
  if (s.rowId !== rowId || s.sample.status !== 'making') return s;
  return { ...s, sample: { status: 'ready', ...clip }, showingSample: true, compare: false, playing: true };
}

export function sampleFailed(s: PreviewState, rowId: string, message: string): PreviewState {
  if (s.rowId !== rowId || s.sample.status !== 'making') return s;
  return { ...s, sample: { status: 'failed', message } };
}

// Back from the sample to the clip itself.
export function showSource(s: PreviewState): PreviewState {
  return s.showingSample ? { ...s, showingSample: false, playing: false } : s;
}

// The row's speed or audio choice changed: a sample made with the old ones no longer says what
// the run will make.
export function settingsChanged(s: PreviewState): PreviewState {
  if (s.sample.status === 'none' && !s.showingSample) return s;
  return { ...s, sample: { status: 'none' }, showingSample: false };
}

export interface Playback {
  rate: number;
  preservesPitch: boolean;
  muted: boolean;
  // Why the rate differs from the speed; none when it does not.
  note: string | null;
}

// How the <video> plays the row: at its speed (or 1x to compare, or 1x for a sample, which holds
// its speed already), keeping the pitch or letting it follow, muted when the audio is removed.
export function playback(s: PreviewState, speed: number, audio: AudioChoice): Playback {
  if (s.showingSample) return { rate: 1, preservesPitch: true, muted: false, note: null };
  if (s.compare) return { rate: 1, preservesPitch: true, muted: false, note: null };
  const rate = Math.min(MAX_PLAYBACK_RATE, Math.max(MIN_PLAYBACK_RATE, speed));
  const note =
    rate === speed ? null : `The preview plays at ${formatSpeed(rate)}, the fastest or slowest the player allows; the video is made at ${formatSpeed(speed)}.`;
  return { rate, preservesPitch: audio !== 'follow-speed', muted: audio === 'remove', note };
}

// Where the <video> must be for the preview's position: the source's own time, or the time
// within a proxy.
export function mediaTime(s: PreviewState): number {
  return s.media.kind === 'proxy' ? Math.max(0, s.positionSecs - s.media.startSecs) : s.positionSecs;
}

// The source time of a moment of what the <video> plays.
export function sourceTime(s: PreviewState, mediaSecs: number): number {
  return s.media.kind === 'proxy' ? s.media.startSecs + mediaSecs : mediaSecs;
}
