// A row's own speed: a speed typed on the row ("1.5", "150%"), or a length to fit the video into
// ("10:00"), whose speed is the source's duration ÷ that length, kept within the supported range.
import type { AudioChoice } from '../commands';
import { audioAt } from './audio';
import { formatDuration, formatSpeed, speedToText } from './format';
import { MAX_SPEED, MIN_SPEED, type PageState, type QueueItem, type RowSettings } from './page';
import { parseSpeed } from './speedInput';

// What a row sets for itself; anything left none follows the rail.
export interface RowOverride {
  speed: number | null;
  // A target length in seconds; wins over `speed`.
  fitSecs: number | null;
  audio: AudioChoice | null;
}

// "m:ss" or "h:mm:ss" in seconds; none for anything else or a length of zero.
export function parseLength(text: string): number | null {
  const match = /^(?:(\d+):)?(\d+):([0-5]\d)$/.exec(text.trim());
  if (!match) return null;
  const secs = Number(match[1] ?? 0) * 3600 + Number(match[2]) * 60 + Number(match[3]);
  return secs > 0 ? secs : null;
}

// The speed that makes a source of `durationSecs` last `targetSecs`, within the range.
export function fitSpeed(durationSecs: number, targetSecs: number): number {
  return Math.min(MAX_SPEED, Math.max(MIN_SPEED, Number((durationSecs / targetSecs).toFixed(4))));
}

function sourceSecs(item: Pick<QueueItem, 'meta'>): number | null {
  const secs = item.meta?.durationSecs;
  return secs !== null && secs !== undefined && Number.isFinite(secs) && secs > 0 ? secs : null;
}

// The rail's settings a row follows.
export type RailSettings = Pick<PageState, 'speed' | 'audio' | 'fastAudio' | 'smoothMotion'>;

// The settings the next run makes a row with: its own where it has them, else the rail's. A row
// without an audio choice of its own takes the rail's for the row's speed ("remove" above 4x
// unless the user chose another there).
export function rowSettings(s: RailSettings, item: Pick<QueueItem, 'override' | 'meta'>): RowSettings {
  const o = item.override;
  const duration = sourceSecs(item);
  let speed = s.speed;
  if (o?.fitSecs !== null && o?.fitSecs !== undefined && duration !== null) speed = fitSpeed(duration, o.fitSecs);
  else if (o?.speed !== null && o?.speed !== undefined) speed = o.speed;
  return { speed, audio: o?.audio ?? audioAt(s, speed), smoothMotion: s.smoothMotion };
}

export type RowSpeedParse = { ok: true; override: RowOverride | null } | { ok: false; message: string };

export const FIT_NEEDS_DURATION = 'This video has no known length to fit.';

// What the row's speed field takes: empty (follow the rail again), a length, or a speed.
export function parseRowSpeed(text: string, item: Pick<QueueItem, 'override' | 'meta'>): RowSpeedParse {
  const typed = text.trim().replace(/^fit( to)?\s*/i, '');
  const audio = item.override?.audio ?? null;
  const keep = (override: RowOverride): RowOverride | null =>
    override.speed === null && override.fitSecs === null && override.audio === null ? null : override;
  if (typed === '') return { ok: true, override: keep({ speed: null, fitSecs: null, audio }) };
  if (typed.includes(':')) {
    const fitSecs = parseLength(typed);
    if (fitSecs === null) return { ok: false, message: `\u201c${typed}\u201d is not a length. Type it as 10:00 or 1:05:00.` };
    if (sourceSecs(item) === null) return { ok: false, message: FIT_NEEDS_DURATION };
    return { ok: true, override: { speed: null, fitSecs, audio } };
  }
  const parsed = parseSpeed(typed);
  if (!parsed.ok) return { ok: false, message: parsed.message };
  return { ok: true, override: { speed: parsed.speed, fitSecs: null, audio } };
}

// The text the row's speed field holds for an override: the length to fit, or the speed.
export function rowSpeedText(override: RowOverride | null): string {
  if (!override) return '';
  if (override.fitSecs !== null) return formatDuration(override.fitSecs);
  return override.speed !== null ? speedToText(override.speed) : '';
}

// Beside the field of a fitted row: "Fit to 10:00 → 1.5x".
export function fitText(s: RailSettings, item: Pick<QueueItem, 'override' | 'meta'>): string | null {
  const fitSecs = item.override?.fitSecs;
  if (fitSecs === null || fitSecs === undefined) return null;
  return `Fit to ${formatDuration(fitSecs)} \u2192 ${formatSpeed(rowSettings(s, item).speed)}`;
}

// A ready row takes settings of its own while no run is under way.
export const canSetRowSpeed = (s: Pick<PageState, 'processing'>, item: Pick<QueueItem, 'status'>) =>
  !s.processing && item.status === 'queued';

export function setRowOverride(s: PageState, id: string, override: RowOverride | null): PageState {
  const item = s.queue.find((row) => row.id === id);
  if (!item || !canSetRowSpeed(s, item)) return s;
  return { ...s, queue: s.queue.map((row) => (row === item ? { ...row, override } : row)) };
}
