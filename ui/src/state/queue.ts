// Video import and the queue: which paths are taken, how rows enter and leave the queue, and what
// a row and the queue's foot show.
import type { MediaToolsStatus, VideoMetadata } from '../commands';
import { baseName, formatBytes, formatDuration, formatFps, formatResolution } from './format';
import { resetRunState } from './flashes';
import { newItemId } from './ids';
import type { PageState, QueueItem } from './page';

export const SUPPORTED_EXTENSIONS = ['mp4', 'm4v', 'mov', 'mkv', 'webm', 'avi'] as const;
export const SUPPORTED_TYPES_TEXT = 'MP4, M4V, MOV, MKV, WebM, AVI';
export const UNSUPPORTED_FILES_MESSAGE = `Only ${SUPPORTED_TYPES_TEXT} files are supported in this version.`;
const LIVE_THUMBNAIL_SUFFIXES = ['.mp4', '.m4v', '.webm', '.mov'];

export function isSupportedPath(path: string): boolean {
  const lower = path.toLowerCase();
  const dot = lower.lastIndexOf('.');
  if (dot < 0) return false;
  return (SUPPORTED_EXTENSIONS as readonly string[]).includes(lower.slice(dot + 1));
}

// The supported paths of a drop or pick, in their given order.
export function supportedPaths(paths: readonly string[]): string[] {
  return paths.filter(isSupportedPath);
}

export function isQueued(s: PageState, path: string): boolean {
  return s.queue.some((item) => item.path === path);
}

export function hasLiveThumbnail(path: string): boolean {
  const lower = path.toLowerCase();
  return LIVE_THUMBNAIL_SUFFIXES.some((suffix) => lower.endsWith(suffix));
}

// The text of the lettered tile: the container, else the path's extension, else "vid".
export function tileText(item: Pick<QueueItem, 'path' | 'meta'>): string {
  if (item.meta?.container) return item.meta.container.toUpperCase();
  const dot = item.path.lastIndexOf('.');
  const ext = dot >= 0 ? item.path.slice(dot + 1) : '';
  return (ext || 'vid').toUpperCase();
}

export function statusBadgeText(item: Pick<QueueItem, 'status' | 'progressPercent'>): string {
  if (item.status === 'processing' && item.progressPercent !== null) return `${Math.round(item.progressPercent)}%`;
  return item.status === 'queued' ? 'Ready' : item.status;
}

// The muted facts line of a row: duration, resolution, frame rate, size, container.
export function rowFacts(meta: VideoMetadata | null): string[] {
  const facts = [
    formatDuration(meta?.durationSecs),
    formatResolution(meta?.width, meta?.height),
    formatFps(meta?.frameRate),
    meta ? formatBytes(meta.fileSizeBytes) : '—',
  ];
  if (meta?.container) facts.push(meta.container.toUpperCase());
  return facts;
}

// The line under the drop zone when the media tools are known not to be ready.
export function toolsLine(tools: MediaToolsStatus | null): string | null {
  if (!tools || tools.ready) return null;
  return tools.ffmpeg.present && tools.ffprobe.present
    ? 'Media tools failed to start. Reinstall Velora.'
    : 'Install FFmpeg and FFprobe sidecars before import works.';
}

// importPaths step 3: flashes cleared, run state reset, importing set.
export function beginImport(s: PageState): PageState {
  return { ...resetRunState(s), importing: true };
}

export function endImport(s: PageState): PageState {
  return { ...s, importing: false };
}

export function appendInspected(s: PageState, path: string, meta: VideoMetadata): PageState {
  const item: QueueItem = {
    id: newItemId(),
    path,
    fileName: meta.fileName,
    status: 'queued',
    error: null,
    outputPath: null,
    meta,
    progressPercent: null,
    etaSecs: null,
  };
  return { ...s, queue: [...s.queue, item], selectedItemId: item.id };
}

export function appendFailed(s: PageState, path: string, message: string): PageState {
  const item: QueueItem = {
    id: newItemId(),
    path,
    fileName: baseName(path),
    status: 'failed',
    error: message,
    outputPath: null,
    meta: null,
    progressPercent: null,
    etaSecs: null,
  };
  return { ...s, queue: [...s.queue, item] };
}

export function selectRow(s: PageState, id: string): PageState {
  return { ...s, selectedItemId: id };
}

export function removeRow(s: PageState, id: string): PageState {
  if (s.processing) return s;
  const queue = s.queue.filter((item) => item.id !== id);
  const selectedItemId = s.selectedItemId === id ? (queue[0]?.id ?? null) : s.selectedItemId;
  return { ...s, queue, selectedItemId };
}

export function clearAll(s: PageState): PageState {
  if (s.processing) return s;
  return { ...resetRunState(s), queue: [], selectedItemId: null };
}

export interface QueueCounts {
  done: number;
  failed: number;
  cancelled: number;
}

export function queueCounts(queue: readonly QueueItem[]): QueueCounts {
  const count = (status: QueueItem['status']) => queue.filter((item) => item.status === status).length;
  return { done: count('completed'), failed: count('failed'), cancelled: count('cancelled') };
}

// "Total 3 files · 1 done · 1 failed · 0 cancelled · 40%"
export function queueFootText(queue: readonly QueueItem[], processing: boolean, overallPercent: number): string {
  let text = `Total ${queue.length} file${queue.length === 1 ? '' : 's'}`;
  const { done, failed, cancelled } = queueCounts(queue);
  if (done + failed + cancelled > 0) text += ` · ${done} done · ${failed} failed · ${cancelled} cancelled`;
  if (processing) text += ` · ${overallPercent}%`;
  return text;
}
