// What Velora will do with one queued video, in one line: the output's name and folder, its
// length, the frame-rate plan, the audio, the HDR handling, the subtitles and chapters, and a rough
// size. Shown under the preview and as the row's tooltip.
import type { AudioChoice, VideoMetadata } from '../commands';
import { colourPlanLine } from './colourPlan';
import { folderOf, formatDuration, pathExtension, speedToText } from './format';
import { framePlanLine } from './framePlan';
import { copiedFrameRate, losslessFramePlanLine } from './lossless';
import { trackPlanLine } from './trackPlan';
import type { RowSettings } from './page';
import { copiedOutputBytes, formatAbout, roughOutputBytes } from './sizeEstimate';

export interface PlanInput {
  path: string;
  fileName: string;
  meta: VideoMetadata | null;
  settings: RowSettings;
  exportDir: string | null;
  webmVideo: 'vp9' | 'av1';
  // The size the core measured for these settings, when it has (that of a re-encode).
  measuredBytes?: number | null;
  // The rail's "Lossless when possible": where the source allows it, the video is copied.
  lossless?: boolean;
}

// The name a run writes first: "{stem}-{speed}x.{ext}" (a taken name gets "-1", "-2", … then).
export function outputName(fileName: string, path: string, speed: number): string {
  const dot = fileName.lastIndexOf('.');
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  return `${stem === '' ? 'video' : stem}-${speedToText(speed)}x.${pathExtension(path)}`;
}

const AUDIO_TEXT: Record<AudioChoice, string> = {
  'keep-pitch': 'Audio at the same pitch',
  'follow-speed': 'Audio pitch follows the speed',
  remove: 'Audio removed',
};

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// Subtitle tracks and chapters kept (chapters in every family but AVI); tracks left out are
// trackPlan's line.
function carriedText(meta: VideoMetadata | null, path: string): string | null {
  if (!meta) return null;
  const parts: string[] = [];
  const kept = Math.min(meta.subtitlesKept ?? 0, meta.subtitleTracks ?? 0);
  if (kept > 0) parts.push(`${plural(kept, 'subtitle track', 'subtitle tracks')} kept`);
  const chapters = meta.chapters ?? 0;
  if (chapters > 0 && pathExtension(path) !== 'avi') parts.push(`${plural(chapters, 'chapter', 'chapters')} kept`);
  return parts.length ? parts.join(', ') : null;
}

// The line's parts, in order; a part that cannot be known is left out.
export function planParts(input: PlanInput): string[] {
  const { meta, settings } = input;
  const parts = [`${outputName(input.fileName, input.path, settings.speed)} in ${input.exportDir ?? folderOf(input.path)}`];
  const duration = meta?.durationSecs;
  if (duration !== null && duration !== undefined && Number.isFinite(duration) && duration > 0) {
    parts.push(`${formatDuration(duration)} \u2192 ${formatDuration(duration / settings.speed)}`);
  }
  const copiedFps = copiedFrameRate(meta, input.path, settings.speed, settings.smoothMotion, input.lossless === true);
  const copied = copiedFps !== null;
  const frames = copied ? losslessFramePlanLine(copiedFps, settings.speed) : framePlanLine(meta?.frameRate, settings.speed, settings.smoothMotion);
  if (frames) parts.push(frames);
  if (meta) parts.push(meta.hasAudio ? AUDIO_TEXT[settings.audio] : 'No audio in the source');
  const colour = colourPlanLine(meta, input.path, input.webmVideo);
  if (colour) parts.push(colour);
  const carried = carriedText(meta, input.path);
  if (carried) parts.push(carried);
  const dropped = trackPlanLine(meta, input.path);
  if (dropped) parts.push(dropped);
  const bytes = copied ? copiedOutputBytes(meta, input.path, settings) : (input.measuredBytes ?? roughOutputBytes(meta, input.path, settings));
  if (bytes !== null) parts.push(formatAbout(bytes));
  return parts;
}

export function planText(input: PlanInput): string {
  return planParts(input).join(' \u00b7 ');
}
