// Whether a source's video can be copied untouched at a speed, its timestamps scaled by 1 ÷ speed,
// as the core decides it from the inspection (media/lossless): the output would play at the
// source's rate × speed, between 24 and 120 fps; the family carries the codec (H.264 and HEVC in
// MP4, MOV and MKV; VP8, VP9 and AV1 in WebM and MKV; AVI never); the picture has even sides;
// H.264 and VP8 in 8 bits; smooth motion would make no new frames. The core also reads the
// video's timestamps and pixel format when it runs and may still re-encode, saying why.
import type { VideoMetadata } from '../commands';
import { plannedOutputFps } from './framePlan';
import { pathExtension } from './format';

export const MIN_LOSSLESS_FPS = 24;
export const MAX_LOSSLESS_FPS = 120;

// A rate a hair off a bound still counts as on it.
const SLACK = 1e-9;

const MPEG = new Set(['h264', 'hevc']);
const OPEN = new Set(['vp8', 'vp9', 'av1']);

function familyCarries(extension: string, codec: string): boolean {
  switch (extension) {
    case 'mp4':
    case 'm4v':
    case 'mov':
      return MPEG.has(codec);
    case 'mkv':
      return MPEG.has(codec) || OPEN.has(codec);
    case 'webm':
      return OPEN.has(codec);
    default:
      return false;
  }
}

export type LosslessSource = Pick<VideoMetadata, 'videoCodec' | 'width' | 'height' | 'frameRate' | 'bitDepth'>;

export function losslessPossible(
  meta: LosslessSource | null | undefined,
  path: string,
  speed: number,
  smoothMotion: boolean,
): boolean {
  if (!meta || !meta.videoCodec || !familyCarries(pathExtension(path), meta.videoCodec)) return false;
  const fps = meta.frameRate;
  if (fps === null || !Number.isFinite(fps) || fps <= 0 || !Number.isFinite(speed) || speed <= 0) return false;
  const output = fps * speed;
  if (output < MIN_LOSSLESS_FPS * (1 - SLACK) || output > MAX_LOSSLESS_FPS * (1 + SLACK)) return false;
  if (meta.width === null || meta.height === null || meta.width % 2 !== 0 || meta.height % 2 !== 0) return false;
  if ((meta.bitDepth ?? 8) > 8 && (meta.videoCodec === 'h264' || meta.videoCodec === 'vp8')) return false;
  // Smooth motion makes new frames wherever the re-encode would repeat or drop some.
  if (smoothMotion && Math.abs(plannedOutputFps(fps, speed) - output) > output * SLACK) return false;
  return true;
}

// The row's plan line: "Lossless possible" when its source allows the copy at its speed.
export function losslessLine(
  meta: LosslessSource | null | undefined,
  path: string,
  speed: number,
  smoothMotion: boolean,
): string | null {
  return losslessPossible(meta, path, speed, smoothMotion) ? 'Lossless possible' : null;
}

// The frame-rate line of a copy: every frame kept at the source's rate × speed.
export function losslessFramePlanLine(sourceFps: number, speed: number): string {
  const rate = (fps: number) => fps.toFixed(2).replace(/\.?0+$/, '');
  return `${rate(sourceFps)} fps \u2192 ${rate(sourceFps * speed)} fps: every frame kept`;
}

// The source's frame rate when a run copies the video (the rail asks for lossless and the source
// allows it at this speed); null when it is re-encoded.
export function copiedFrameRate(
  meta: LosslessSource | null | undefined,
  path: string,
  speed: number,
  smoothMotion: boolean,
  losslessOn: boolean,
): number | null {
  if (!losslessOn || !meta?.frameRate || !losslessPossible(meta, path, speed, smoothMotion)) return null;
  return meta.frameRate;
}

// What a row's plan line says of the frames: the copy's plan when the rail asks for lossless and
// the source allows it, else the re-encode's (`encoded`), with "Lossless possible" after it when
// the source allows the copy.
export function rowFramePlan(
  encoded: string | null,
  meta: LosslessSource | null | undefined,
  path: string,
  speed: number,
  smoothMotion: boolean,
  losslessOn: boolean,
): { plan: string | null; lossless: string | null } {
  const lossless = losslessLine(meta, path, speed, smoothMotion);
  const copied = copiedFrameRate(meta, path, speed, smoothMotion, losslessOn);
  return { plan: copied === null ? encoded : losslessFramePlanLine(copied, speed), lossless };
}
