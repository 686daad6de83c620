// Video import and the queue: which paths are taken, how rows enter and leave the queue, and what
// a row and the queue's foot show.
import type { MediaToolsStatus, VideoMetadata } from '../commands';
import { baseName, formatBytes, formatDuration, formatFps, formatResolution, pathExtension } from './format';
import { resetRunState } from './flashes';
import { newItemId } from './ids';
import type { PageState, QueueItem } from './page';

export const SUPPORTED_EXTENSIONS = ['mp4', 'm4v', 'mov', 'mkv', 'webm', 'avi'] as const;
export const SUPPORTED_TYPES_TEXT = 'MP4, M4V, MOV, MKV, WebM, AVI';
export const UNSUPPORTED_FILES_MESSAGE = `Only ${SUPPORTED_TYPES_TEXT} files are supported in this version.`;
const LIVE_THUMBNAIL_SUFFIXES = ['.mp4', '.m4v', '.webm', '.mov'];

export function isSupportedPath(path: string): boolean {
  return (SUPPORTED_EXTENSIONS as readonly string[]).includes(pathExtension(path));
}

// The supported paths of a drop or pick, in their given order.
export function supportedPaths(paths: readonly string[]): string[] {
  return paths.filter(isSupportedPath);
}

export function hasLiveThumbnail(path: string): boolean {
  const lower = path.toLowerCase();
  return LIVE_THUMBNAIL_SUFFIXES.some((suffix) => lower.endsWith(suffix));
}

// The text of the lettered tile: the container, else the path's extension, else "vid".
export function tileText(item: Pick<QueueItem, 'path' | 'meta'>): string {
  if (item.meta?.container) return item.meta.container.toUpperCase();
  return (pathExtension(item.path) || 'vid').toUpperCase();
}

export function statusBadgeText(item: Pick<QueueItem, 'status' | 'progressPercent'>): string {
  if (item.status === 'processing' && item.progressPercent !== null) return `${Math.round(item.progressPercent)}%`;
  if (item.status === 'queued') return 'Ready';
  if (item.status === 'unreadable') return 'Unreadable';
  return item.status;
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

// An import starts: the flashes and what the last run left are cleared, and the drop zone says it
// is reading.
export function beginImport(s: PageState, total: number): PageState {
  return { ...resetRunState(s), importing: true, importProgress: { current: 0, total } };
}

export function readingFile(s: PageState, current: number, total: number): PageState {
  return { ...s, importProgress: { current, total } };
}

export function endImport(s: PageState): PageState {
  return { ...s, importing: false, importProgress: null };
}

// The link of the drop zone while files are read: "Reading 3 of 12…".
export function readingText(progress: PageState['importProgress']): string {
  if (!progress || progress.total <= 1) return 'Reading…';
  return `Reading ${Math.max(1, progress.current)} of ${progress.total}…`;
}

// The one notice after an import: what was skipped and why, and what was queued again.
// "2 files skipped: notes.txt is not a video; clip.mp4 is already in the queue"
export function importNotice(skipped: readonly string[], queuedAgain: readonly string[]): string | null {
  const parts: string[] = [];
  if (skipped.length > 0) parts.push(`${skipped.length} file${skipped.length === 1 ? '' : 's'} skipped: ${skipped.join('; ')}`);
  if (queuedAgain.length > 0) parts.push(`Queued again: ${queuedAgain.join(', ')}`);
  return parts.length > 0 ? parts.join('. ') : null;
}

export const notAVideo = (path: string) => `${baseName(path)} is not a video`;
export const alreadyQueued = (path: string) => `${baseName(path)} is already in the queue`;

function newRow(path: string): QueueItem {
  return {
    id: newItemId(),
    path,
    fileName: baseName(path),
    status: 'queued',
    error: null,
    outputPath: null,
    meta: null,
    progressPercent: null,
    etaSecs: null,
    madeWith: null,
    override: null,
  };
}

// An inspected file: a new row, or the unreadable row of the same path read again, ready and
// selected.
export function appendInspected(s: PageState, path: string, meta: VideoMetadata): PageState {
  const existing = s.queue.find((item) => item.path === path && item.status === 'unreadable');
  const item: QueueItem = { ...(existing ?? newRow(path)), fileName: meta.fileName, status: 'queued', error: null, meta };
  const queue = existing ? s.queue.map((row) => (row === existing ? item : row)) : [...s.queue, item];
  return { ...s, queue, selectedItemId: item.id };
}

// A file inspection refused: an unreadable row with the core's reason (the row of the same path
// when it was unreadable before). It is never sent to a run.
export function appendUnreadable(s: PageState, path: string, message: string): PageState {
  const existing = s.queue.find((item) => item.path === path && item.status === 'unreadable');
  const item: QueueItem = { ...(existing ?? newRow(path)), status: 'unreadable', error: message, meta: null };
  const queue = existing ? s.queue.map((row) => (row === existing ? item : row)) : [...s.queue, item];
  return { ...s, queue };
}

// What a dropped or picked path that is already in the queue does: a cancelled or failed row is
// queued again, an unreadable one is read again, any other is skipped.
export type KnownPath = 'new' | 'retry' | 'read again' | 'already queued';

export function knownPath(s: PageState, path: string): KnownPath {
  const item = s.queue.find((row) => row.path === path);
  if (!item) return 'new';
  if (item.status === 'cancelled' || item.status === 'failed') return 'retry';
  if (item.status === 'unreadable') return 'read again';
  return 'already queued';
}

export function selectRow(s: PageState, id: string): PageState {
  return { ...s, selectedItemId: id };
}

// The selection stays on its row when that row is kept, else moves to the first row left.
function keepRows(s: PageState, keep: (item: QueueItem) => boolean): PageState {
  if (s.processing) return s;
  const queue = s.queue.filter(keep);
  if (queue.length === s.queue.length) return s;
  const selectedItemId = queue.some((item) => item.id === s.selectedItemId) ? s.selectedItemId : (queue[0]?.id ?? null);
  return { ...s, queue, selectedItemId };
}

export function removeRow(s: PageState, id: string): PageState {
  return keepRows(s, (item) => item.id !== id);
}

export const removeFinished = (s: PageState) => keepRows(s, (item) => item.status !== 'completed');
export const removeUnreadable = (s: PageState) => keepRows(s, (item) => item.status !== 'unreadable');

export const isRetryable = (item: Pick<QueueItem, 'status'>) => item.status === 'failed' || item.status === 'cancelled';

function retryRows(s: PageState, which: (item: QueueItem) => boolean): PageState {
  if (s.processing) return s;
  let changed = false;
  const queue = s.queue.map((item) => {
    if (!isRetryable(item) || !which(item)) return item;
    changed = true;
    return { ...item, status: 'queued' as const, error: null, outputPath: null, progressPercent: null, etaSecs: null, madeWith: null };
  });
  return changed ? { ...s, queue } : s;
}

// "Retry {fileName}": a failed or cancelled row is ready again for the next run.
export const retryRow = (s: PageState, id: string) => retryRows(s, (item) => item.id === id);
export const retryPath = (s: PageState, path: string) => retryRows(s, (item) => item.path === path);
export const retryAllFailedAndCancelled = (s: PageState) => retryRows(s, () => true);

// Which of the queue's bulk actions have something to act on.
export function queueActions(queue: readonly QueueItem[]) {
  return {
    retry: queue.some(isRetryable),
    removeFinished: queue.some((item) => item.status === 'completed'),
    removeUnreadable: queue.some((item) => item.status === 'unreadable'),
  };
}

export function clearAll(s: PageState): PageState {
  if (s.processing) return s;
  return { ...resetRunState(s), queue: [], selectedItemId: null };
}

export const clearedMessage = (count: number) => `Cleared ${count} video${count === 1 ? '' : 's'} from the queue.`;

// "Clear all", with an "Undo" that puts the rows back.
export function clearAllWithUndo(s: PageState): PageState {
  if (s.processing || s.queue.length === 0) return clearAll(s);
  const undo = { kind: 'rows' as const, queue: s.queue, selectedItemId: s.selectedItemId };
  return { ...clearAll(s), notice: { text: clearedMessage(s.queue.length), undo } };
}

// The rows of an undone removal come back in their order, before any row added since (a path
// queued again meanwhile keeps its new row), with their selection.
export function restoreRows(s: PageState, undo: { queue: QueueItem[]; selectedItemId: string | null }): PageState {
  if (s.processing) return s;
  const taken = new Set(s.queue.map((item) => item.path));
  const back = undo.queue.filter((item) => !taken.has(item.path));
  const queue = [...back, ...s.queue];
  const selectedItemId = queue.some((item) => item.id === undo.selectedItemId) ? undo.selectedItemId : s.selectedItemId;
  return { ...s, queue, selectedItemId, notice: null };
}

export interface QueueCounts {
  done: number;
  failed: number;
  cancelled: number;
  unreadable: number;
}

export function queueCounts(queue: readonly QueueItem[]): QueueCounts {
  const count = (status: QueueItem['status']) => queue.filter((item) => item.status === status).length;
  return { done: count('completed'), failed: count('failed'), cancelled: count('cancelled'), unreadable: count('unreadable') };
}

// "Total 3 files · 1 done · 1 failed · 0 cancelled · 1 unreadable · 40%"
export function queueFootText(queue: readonly QueueItem[], processing: boolean, overallPercent: number): string {
  let text = `Total ${queue.length} file${queue.length === 1 ? '' : 's'}`;
  const { done, failed, cancelled, unreadable } = queueCounts(queue);
  if (done + failed + cancelled > 0) text += ` · ${done} done · ${failed} failed · ${cancelled} cancelled`;
  if (unreadable > 0) text += ` · ${unreadable} unreadable`;
  if (processing) text += ` · ${overallPercent}%`;
  return text;
}
