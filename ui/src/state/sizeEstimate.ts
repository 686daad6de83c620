// How big a re-timed video will be. The core measures it (estimate_size: the run's own argument
// list on the whole of a short video, or on three stretches of a longer one; within ±35 % of the
// real output on every shared sample clip at 0.5x, 1.5x and 2x). Until that answer is in, a row
// shows a rough figure from the source's size and the speed alone, fitted to the same clips
// (bench/size-estimate.mjs): its error there reaches 90 %, since sources are coded far more or
// far less thriftily than Velora codes them.
import type { AudioChoice, VideoMetadata } from '../commands';
import { pathExtension } from './format';

export type SizeSource = Pick<VideoMetadata, 'fileSizeBytes' | 'durationSecs' | 'hasAudio'>;

export interface SizeSettings {
  speed: number;
  audio: AudioChoice;
}

// bytes ≈ SCALE × sourceBytes^SIZE_POWER × speed^SPEED_POWER, × WEBM_FACTOR for VP9 in WebM.
const SCALE = 11.7;
const SIZE_POWER = 0.78;
const SPEED_POWER = -0.63;
const WEBM_FACTOR = 1.93;
// The audio bitrate of each family's encoder, in bits per second (-b:a): taken off when the audio
// is removed.
const AUDIO_BITS: Record<string, number> = { webm: 128_000, avi: 192_000 };
const OTHER_AUDIO_BITS = 192_000;

// The rough size in bytes; none when the source's length is unknown or the speed is not one.
export function roughOutputBytes(meta: SizeSource | null | undefined, path: string, settings: SizeSettings): number | null {
  if (!meta) return null;
  const { speed } = settings;
  const duration = meta.durationSecs;
  if (duration === null || !Number.isFinite(duration) || duration <= 0) return null;
  if (!Number.isFinite(speed) || speed <= 0 || !(meta.fileSizeBytes > 0)) return null;
  const extension = pathExtension(path);
  let bytes = SCALE * Math.pow(meta.fileSizeBytes, SIZE_POWER) * Math.pow(speed, SPEED_POWER) * (extension === 'webm' ? WEBM_FACTOR : 1);
  if (meta.hasAudio && settings.audio === 'remove') {
    const audio = ((AUDIO_BITS[extension] ?? OTHER_AUDIO_BITS) / 8) * (duration / speed);
    bytes = Math.max(bytes - audio, bytes * 0.3);
  }
  return Math.round(bytes);
}

// The size of a lossless copy: the video's bytes as they are in the source, the audio encoded
// again for its new length (or left out). The source's audio is taken at the rate Velora would
// encode it, since its own rate is not known.
export function copiedOutputBytes(meta: SizeSource | null | undefined, path: string, settings: SizeSettings): number | null {
  if (!meta) return null;
  const duration = meta.durationSecs;
  const { speed } = settings;
  if (duration === null || !Number.isFinite(duration) || duration <= 0) return null;
  if (!Number.isFinite(speed) || speed <= 0 || !(meta.fileSizeBytes > 0)) return null;
  const audioBytesPerSec = (AUDIO_BITS[pathExtension(path)] ?? OTHER_AUDIO_BITS) / 8;
  const sourceAudio = meta.hasAudio ? audioBytesPerSec * duration : 0;
  const outputAudio = meta.hasAudio && settings.audio !== 'remove' ? audioBytesPerSec * (duration / speed) : 0;
  const bytes = meta.fileSizeBytes - sourceAudio + outputAudio;
  return Math.round(Math.max(bytes, meta.fileSizeBytes * 0.3));
}

// The key of a measured size: the source and the settings that shape the output.
export function sizeKey(path: string, settings: SizeSettings & { smoothMotion: boolean }): string {
  return `${path}\n${settings.speed}\n${settings.audio}\n${settings.smoothMotion}`;
}

// "about 4.2 MB", "about 12 MB", "about 850 KB": two figures at most, never more precise than the
// estimate is.
export function formatAbout(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  let shown: string;
  if (value >= 100) shown = String(Math.round(value / 10) * 10);
  else if (value >= 10) shown = String(Math.round(value));
  else shown = value.toFixed(1).replace(/\.0$/, '');
  return `about ${shown} ${units[unit]}`;
}
