// A run of the queue through the core: which rows it takes, the request it sends, how progress
// events and the batch's answer move the rows, the summary it reports and the History it records.
import type { BatchProcessRequest, BatchProcessResult, ProcessProgress } from '../commands';
import type { ErrorInfo } from '../bridge';
import { clearFlashes, reportError, showSuccess } from './flashes';
import { newItemId } from './ids';
import { isValidSpeed, type HistoryEntry, type PageState, type QueueItem } from './page';
import { queueCounts, type QueueCounts } from './queue';

export const EXPORT_CANCELLED = 'Export cancelled.';
export const EXPORT_FAILED = 'Export failed.';
export const CANCELLED_WITH_REMAINING_QUEUE = 'Cancelled with remaining queue.';

const isPending = (item: QueueItem) => item.status === 'queued' || item.status === 'failed';
const isFinished = (status: QueueItem['status']): status is HistoryEntry['status'] =>
  status === 'completed' || status === 'failed' || status === 'cancelled';

export function pendingCount(queue: readonly QueueItem[]): number {
  return queue.filter(isPending).length;
}

export function canProcess(s: PageState): boolean {
  return (
    s.queue.length > 0 &&
    s.toolsStatus !== null &&
    s.toolsStatus.ready &&
    !s.importing &&
    !s.processing &&
    isValidSpeed(s.speed) &&
    pendingCount(s.queue) > 0
  );
}

export function overallPercent(queue: readonly QueueItem[]): number {
  if (queue.length === 0) return 0;
  let sum = 0;
  for (const item of queue) {
    if (isFinished(item.status)) sum += 100;
    else if (item.status === 'processing') sum += item.progressPercent ?? 0;
  }
  return Math.min(100, Math.round(sum / queue.length));
}

// What a run fixes when it starts: its rows (by id, in queue order) and the speed and pitch it
// uses, whatever the rail shows later.
export interface Run {
  rowIds: string[];
  speed: number;
  preservePitch: boolean;
}

// startRun steps 1 and 2: the run the current state would start, or none.
export function planRun(s: PageState): Run | null {
  if (!canProcess(s)) return null;
  return { rowIds: s.queue.filter(isPending).map((item) => item.id), speed: s.speed, preservePitch: s.preservePitch };
}

function mapRows(s: PageState, change: (item: QueueItem) => QueueItem): PageState {
  let changed = false;
  const queue = s.queue.map((item) => {
    const next = change(item);
    if (next !== item) changed = true;
    return next;
  });
  return changed ? { ...s, queue } : s;
}

// startRun steps 3 and 4: flashes and run state reset, the run's rows ready to go.
export function beginRun(s: PageState, run: Run): PageState {
  const ids = new Set(run.rowIds);
  const next: PageState = {
    ...clearFlashes(s),
    detailsShown: false,
    lastOutputPath: null,
    cancelling: false,
    cancelRequested: false,
    processing: true,
  };
  return mapRows(next, (item) =>
    ids.has(item.id)
      ? { ...item, status: 'queued', error: null, outputPath: null, progressPercent: 0, etaSecs: null }
      : item,
  );
}

// startRun step 5: one job per run row, numbered from 1. The core chooses the concurrency.
export function batchRequest(s: PageState, run: Run): BatchProcessRequest {
  const rows = run.rowIds.map((id) => s.queue.find((item) => item.id === id)).filter((item) => item !== undefined);
  return {
    jobs: rows.map((item, i) => ({
      inputPath: item.path,
      speed: run.speed,
      preservePitch: run.preservePitch,
      outputDir: s.exportDir ?? null,
      jobIndex: i + 1,
      jobTotal: rows.length,
    })),
  };
}

// "parallel×3" when the core ran jobs side by side, else "sequential".
export function modeText(concurrency: number): string {
  return concurrency > 1 ? `parallel\u00d7${concurrency}` : 'sequential';
}

export function countsLine({ done, failed, cancelled }: QueueCounts): string {
  return `${done} succeeded, ${failed} failed, ${cancelled} cancelled`;
}

export function runSummary(counts: QueueCounts, concurrency: number, reason: string): string {
  return `Processing complete (${modeText(concurrency)}): ${countsLine(counts)}. ${reason}`;
}

// A "process-progress" event, applied to the first row with its path whenever it comes. Only
// that row changes; an event that changes nothing leaves the state as it is.
export function applyProgress(s: PageState, p: ProcessProgress): PageState {
  if (!p.inputPath) return s;
  const index = s.queue.findIndex((item) => item.path === p.inputPath);
  if (index < 0) return s;
  const row = s.queue[index];
  let next: QueueItem;
  let selectedItemId = s.selectedItemId;
  switch (p.status) {
    case 'starting':
    case 'processing':
      next = { ...row, status: 'processing', progressPercent: p.percent ?? row.progressPercent, etaSecs: p.etaSecs ?? null };
      selectedItemId = row.id;
      break;
    case 'completed':
      next = { ...row, status: 'completed', progressPercent: 100, etaSecs: null };
      break;
    case 'failed':
      next = { ...row, status: 'failed', error: p.message || EXPORT_FAILED, progressPercent: null, etaSecs: null };
      break;
    case 'cancelled':
      next = { ...row, status: 'cancelled', error: p.message || EXPORT_CANCELLED, progressPercent: null, etaSecs: null };
      break;
    default:
      return s;
  }
  const same =
    next.status === row.status &&
    next.progressPercent === row.progressPercent &&
    next.etaSecs === row.etaSecs &&
    next.error === row.error &&
    selectedItemId === s.selectedItemId;
  if (same) return s;
  const queue = s.queue.slice();
  queue[index] = next;
  return { ...s, queue, selectedItemId };
}

// Every finished run row goes to the front of History, so the run's last row is listed first.
export function recordHistory(s: PageState, run: Run, now: number): PageState {
  const ids = new Set(run.rowIds);
  const entries: HistoryEntry[] = [];
  for (const item of s.queue) {
    if (!ids.has(item.id) || !isFinished(item.status)) continue;
    entries.unshift({
      id: newItemId(now),
      at: now,
      fileName: item.fileName,
      speed: run.speed,
      status: item.status,
      outputPath: item.outputPath,
      error: item.error,
    });
  }
  return entries.length === 0 ? s : { ...s, history: [...entries, ...s.history] };
}

function endRun(s: PageState): PageState {
  return { ...s, processing: false, cancelling: false };
}

// startRun step 6: the batch's answer decides every row it names (applied after any event), rows
// the core never reached are cancelled, History records the run and the flash reports it.
export function applyBatchResult(s: PageState, run: Run, result: BatchProcessResult, now: number): PageState {
  const queue = s.queue.slice();
  let lastOutputPath = s.lastOutputPath;
  for (const entry of result.items) {
    const index = queue.findIndex((item) => item.path === entry.inputPath);
    if (index < 0) continue;
    const row = queue[index];
    if (entry.ok && entry.result) {
      queue[index] = { ...row, status: 'completed', outputPath: entry.result.outputPath, error: null, progressPercent: 100, etaSecs: null };
      lastOutputPath = entry.result.outputPath;
    } else if (entry.error?.code === 'cancelled' || s.cancelRequested) {
      queue[index] = { ...row, status: 'cancelled', error: entry.error?.message || EXPORT_CANCELLED, progressPercent: null, etaSecs: null };
    } else {
      queue[index] = { ...row, status: 'failed', error: entry.error?.message || EXPORT_FAILED, progressPercent: null, etaSecs: null };
    }
  }
  for (let i = 0; i < queue.length; i++) {
    if (queue[i].status === 'queued') {
      queue[i] = { ...queue[i], status: 'cancelled', error: CANCELLED_WITH_REMAINING_QUEUE, progressPercent: null, etaSecs: null };
    }
  }
  let next = recordHistory({ ...s, queue, lastOutputPath }, run, now);
  const counts = queueCounts(next.queue);
  if (counts.cancelled > 0 && counts.done === 0 && counts.failed === 0) {
    next = reportError(next, { message: EXPORT_CANCELLED });
  } else {
    next = showSuccess(next, runSummary(counts, result.concurrency, result.hardware.reason));
  }
  return endRun(next);
}

// startRun step 7: the whole batch was refused or broke down.
export function applyBatchRejection(s: PageState, run: Run, error: ErrorInfo, now: number): PageState {
  const cancelled = error.code === 'cancelled' || s.cancelRequested;
  let next = cancelled ? reportError(s, { message: EXPORT_CANCELLED }) : reportError(s, error);
  next = mapRows(next, (item) =>
    item.status === 'queued' || item.status === 'processing'
      ? {
          ...item,
          status: cancelled ? 'cancelled' : 'failed',
          error: cancelled ? EXPORT_CANCELLED : error.message,
          progressPercent: null,
          etaSecs: null,
        }
      : item,
  );
  return endRun(recordHistory(next, run, now));
}

// cancelRun steps 1 and 2; the state is unchanged when there is nothing to cancel.
export function beginCancel(s: PageState): PageState {
  if (!s.processing || s.cancelling) return s;
  return { ...s, cancelling: true, cancelRequested: true };
}

// A refused cancel request: shown, and Cancel usable again. The request still counts, so later
// failures of this run are reported as cancellations.
export function cancelFailed(s: PageState, error: ErrorInfo): PageState {
  return { ...reportError(s, error), cancelling: false };
}

// The line of the desktop notification posted when a run ends.
export function runEndedNotice(s: PageState): string {
  return countsLine(queueCounts(s.queue));
}

export function clearHistory(s: PageState): PageState {
  return s.history.length === 0 ? s : { ...s, history: [] };
}

// The row's time left beside its percentage ("0:42 left") while it is processing.
export function timeLeftVisible(item: Pick<QueueItem, 'status' | 'etaSecs'>): boolean {
  return item.status === 'processing' && item.etaSecs !== null && item.etaSecs !== undefined;
}

// History's speed column: the number as it is, followed by "x" (1.25x; no rounding).
export function historySpeedText(speed: number): string {
  return `${String(speed)}x`;
}
