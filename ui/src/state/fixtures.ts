// Small values shared by the page's tests.
import type { Preset, VideoMetadata } from '../commands';
import { initialState, type PageState, type QueueItem } from './page';

export function meta(path: string, extra: Partial<VideoMetadata> = {}): VideoMetadata {
  const fileName = path.slice(path.lastIndexOf('/') + 1);
  return {
    path,
    fileName,
    fileSizeBytes: 1536,
    durationSecs: 3725,
    width: 1920,
    height: 1080,
    frameRate: 29.97,
    hasVideo: true,
    hasAudio: true,
    container: fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase(),
    videoCodec: 'h264',
    audioCodec: 'aac',
    formatName: 'mov,mp4,m4a,3gp,3g2,mj2',
    ...extra,
  };
}

export function row(id: string, status: QueueItem['status'] = 'queued', extra: Partial<QueueItem> = {}): QueueItem {
  const path = `/v/${id}.mp4`;
  return { id, path, fileName: `${id}.mp4`, status, error: null, outputPath: null, meta: meta(path), progressPercent: null, etaSecs: null, madeWith: null, override: null, ...extra };
}

export function preset(id: string, speed: number, preservePitch = true, kind: Preset['kind'] = 'custom'): Preset {
  return { id, name: `Preset ${id}`, speed, preservePitch, kind };
}

export const BUILT_IN: Preset[] = [
  { id: 'builtin-0.75', name: 'Slow review 0.75x', speed: 0.75, preservePitch: true, kind: 'builtIn' },
  { id: 'builtin-1', name: 'Normal 1x', speed: 1.0, preservePitch: true, kind: 'builtIn' },
  { id: 'builtin-1.25', name: 'Course 1.25x', speed: 1.25, preservePitch: true, kind: 'builtIn' },
  { id: 'builtin-1.5', name: 'Faster 1.5x', speed: 1.5, preservePitch: true, kind: 'builtIn' },
  { id: 'builtin-2', name: 'Fast review 2x', speed: 2.0, preservePitch: true, kind: 'builtIn' },
];

export function state(extra: Partial<PageState> = {}): PageState {
  return { ...initialState, ...extra };
}
