// A run of the queue through the core: which rows it takes, the request it sends, how progress
// events and the batch's answer move the rows, the progress and time left it shows, the summary
// it reports and the History it records.
import { keepsPitch } from './audio';
import type { BatchProcessRequest, BatchProcessResult, HardwareProfile, ProcessProgress } from '../commands';
import type { ErrorInfo } from '../bridge';
import { clearFlashes, reportError, showRunSummary } from './flashes';
import { newItemId } from './ids';
import { rowSettings, type RailSettings } from './rowSpeed';
import { isValidSpeed, type HistoryEntry, type PageState, type QueueItem, type Run, type RunJob, type RunSummary } from './page';

export type { Run } from './page';

export const EXPORT_CANCELLED = 'Export cancelled.';
export const EXPORT_FAILED = 'Export failed.';
export const CANCELLED_WITH_REMAINING_QUEUE = 'Cancelled with remaining queue.';

// Only rows that are ready are sent: new rows and rows the user chose to retry. Unreadable,
// failed and cancelled rows wait until they are retried (or dropped again).
const isPending = (item: QueueItem) => item.status === 'queued';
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

// The settings a row's flag line and frame-rate line show: those it was made with once a run took
// it, else those the next run would use.
export function rowShownSettings(s: RailSettings, item: QueueItem) {
  return item.status !== 'queued' && item.madeWith ? item.madeWith : rowSettings(s, item);
}

// The run Process would start now: a job for each pending row with the settings it is made with;
// none while Process cannot start.
export function planRun(s: PageState): Run | null {
  if (!canProcess(s)) return null;
  return { jobs: s.queue.filter(isPending).map((item) => ({ rowId: item.id, ...rowSettings(s, item) })) };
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

const jobsById = (run: Run) => new Map(run.jobs.map((job) => [job.rowId, job]));

// A run starts: the flashes and what the last run left are cleared, and each of its rows is
// queued again at 0 % with the settings it is made with.
export function beginRun(s: PageState, run: Run): PageState {
  const jobs = jobsById(run);
  const next: PageState = {
    ...clearFlashes(s),
    detailsShown: false,
    lastOutputPath: null,
    cancelling: false,
    cancelRequested: false,
    processing: true,
    run,
  };
  return mapRows(next, (item) => {
    const job = jobs.get(item.id);
    if (!job) return item;
    const madeWith = { speed: job.speed, audio: job.audio, smoothMotion: job.smoothMotion };
    return { ...item, status: 'queued', error: null, outputPath: null, progressPercent: 0, etaSecs: null, madeWith };
  });
}

// The batch sent to the core: one job per run row still in the queue, each with its own settings,
// numbered from 1. The core chooses the concurrency.
export function batchRequest(s: PageState, run: Run): BatchProcessRequest {
  const rows = run.jobs
    .map((job) => ({ job, item: s.queue.find((item) => item.id === job.rowId) }))
    .filter((pair): pair is { job: RunJob; item: QueueItem } => pair.item !== undefined);
  return {
    jobs: rows.map(({ job, item }, i) => ({
      inputPath: item.path,
      speed: job.speed,
      preservePitch: keepsPitch(job.audio),
      audio: job.audio,
      smoothMotion: job.smoothMotion,
      lossless: s.losslessWhenPossible,
      outputDir: s.exportDir ?? null,
      jobIndex: i + 1,
      jobTotal: rows.length,
    })),
  };
}

// The run's jobs with their rows as they now stand, and each job's share of the work: the length
// of the video it makes (source duration ÷ its speed). A source of unknown duration counts as
// much as the average known one.
interface JobWork {
  item: QueueItem;
  work: number;
}

function runWork(s: Pick<PageState, 'queue' | 'run'>): JobWork[] {
  if (!s.run) return [];
  const rows = new Map(s.queue.map((item) => [item.id, item]));
  const jobs = s.run.jobs
    .map((job) => ({ job, item: rows.get(job.rowId) }))
    .filter((pair): pair is { job: RunJob; item: QueueItem } => pair.item !== undefined);
  const known = jobs.map(({ job, item }) => {
    const secs = item.meta?.durationSecs;
    return secs !== null && secs !== undefined && Number.isFinite(secs) && secs > 0 ? secs / job.speed : null;
  });
  const given = known.filter((w): w is number => w !== null);
  const fallback = given.length > 0 ? given.reduce((a, b) => a + b, 0) / given.length : 1;
  return jobs.map(({ item }, i) => ({ item, work: known[i] ?? fallback }));
}

function doneFraction(item: QueueItem): number {
  if (isFinished(item.status)) return 1;
  if (item.status === 'processing') return Math.min(100, Math.max(0, item.progressPercent ?? 0)) / 100;
  return 0;
}

// The overall percentage of the run's work done, each job weighted by the length it makes.
export function overallPercent(s: Pick<PageState, 'queue' | 'run'>): number {
  const jobs = runWork(s);
  const total = jobs.reduce((sum, j) => sum + j.work, 0);
  if (total <= 0) return 0;
  const done = jobs.reduce((sum, j) => sum + j.work * doneFraction(j.item), 0);
  return Math.min(100, Math.round((done / total) * 100));
}

// Seconds left for the whole run: the core's estimate for each running job, and for each job
// not started its work at the pace the running jobs keep, shared among the jobs running side by
// side. None until a running job has an estimate.
export function batchSecondsLeft(s: Pick<PageState, 'queue' | 'run'>): number | null {
  const jobs = runWork(s);
  const running = jobs.filter((j) => j.item.status === 'processing' && j.item.etaSecs !== null && j.item.etaSecs !== undefined);
  if (running.length === 0) return null;
  const eta = running.reduce((sum, j) => sum + Math.max(0, j.item.etaSecs!), 0);
  const workLeft = running.reduce((sum, j) => sum + j.work * (1 - doneFraction(j.item)), 0);
  const waiting = jobs.filter((j) => j.item.status === 'queued').reduce((sum, j) => sum + j.work, 0);
  const pace = workLeft > 0 ? eta / workLeft : 0;
  const side = Math.max(1, jobs.filter((j) => j.item.status === 'processing').length);
  return (eta + waiting * pace) / side;
}

// "About 2 min left"; under a minute "Less than a minute left".
export function batchTimeLeftText(secs: number): string {
  if (secs < 60) return 'Less than a minute left';
  const minutes = Math.round(secs / 60);
  if (minutes < 90) return `About ${minutes} min left`;
  return `About ${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

// How the core shared the work out, in words.
export function concurrencyText(concurrency: number, hardware: Pick<HardwareProfile, 'diskKind'>): string {
  if (concurrency > 1) return `Encoded ${concurrency} at a time`;
  return hardware.diskKind === 'rotational'
    ? 'Encoded one at a time: the disk looks like a spinning hard disk'
    : 'Encoded one at a time';
}

// The heading of a run's summary, from this run's rows only.
export function summaryHeading(run: Run, queue: readonly QueueItem[], cancelRequested: boolean): { heading: string; tone: RunSummary['tone'] } {
  const ids = new Set(run.jobs.map((job) => job.rowId));
  const rows = queue.filter((item) => ids.has(item.id));
  const saved = rows.filter((item) => item.status === 'completed').length;
  const failed = rows.filter((item) => item.status === 'failed').length;
  const cancelled = rows.filter((item) => item.status === 'cancelled').length;
  if (cancelRequested || cancelled > 0) return { heading: `Cancelled: ${saved} saved, ${rows.length - saved} not processed`, tone: 'warn' };
  if (failed > 0) return { heading: `Finished with problems: ${saved} saved, ${failed} failed`, tone: 'warn' };
  return { heading: `Done: ${saved} video${saved === 1 ? '' : 's'} saved`, tone: 'ok' };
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

// Every finished run row goes to the front of History with the speed and audio choice it was made
// with, so the run's last row is listed first.
export function recordHistory(s: PageState, run: Run, now: number): PageState {
  const jobs = jobsById(run);
  const entries: HistoryEntry[] = [];
  for (const item of s.queue) {
    const job = jobs.get(item.id);
    if (!job || !isFinished(item.status)) continue;
    entries.unshift({
      id: newItemId(now),
      at: now,
      fileName: item.fileName,
      speed: job.speed,
      audio: job.audio,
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

// The batch's answer decides every row it names (applied after any event), run rows the core
// never reached are cancelled, History records the run and the summary reports it.
export function applyBatchResult(s: PageState, run: Run, result: BatchProcessResult, now: number): PageState {
  const ids = new Set(run.jobs.map((job) => job.rowId));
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
    if (ids.has(queue[i].id) && (queue[i].status === 'queued' || queue[i].status === 'processing')) {
      queue[i] = { ...queue[i], status: 'cancelled', error: CANCELLED_WITH_REMAINING_QUEUE, progressPercent: null, etaSecs: null };
    }
  }
  const next = recordHistory({ ...s, queue, lastOutputPath }, run, now);
  const runSummary: RunSummary = {
    ...summaryHeading(run, next.queue, s.cancelRequested),
    detail: concurrencyText(result.concurrency, result.hardware),
  };
  return endRun(showRunSummary(next, runSummary));
}

// The whole batch was refused or broke down. A cancelled one is summed up as any cancelled run;
// any other refusal is shown as the core's error.
export function applyBatchRejection(s: PageState, run: Run, error: ErrorInfo, now: number): PageState {
  const ids = new Set(run.jobs.map((job) => job.rowId));
  const cancelled = error.code === 'cancelled' || s.cancelRequested;
  let next = mapRows(s, (item) =>
    ids.has(item.id) && (item.status === 'queued' || item.status === 'processing')
      ? {
          ...item,
          status: cancelled ? 'cancelled' : 'failed',
          error: cancelled ? EXPORT_CANCELLED : error.message,
          progressPercent: null,
          etaSecs: null,
        }
      : item,
  );
  next = recordHistory(next, run, now);
  next = cancelled
    ? showRunSummary(next, { ...summaryHeading(run, next.queue, true), detail: '' })
    : reportError(next, error);
  return endRun(next);
}

// Cancel pressed: Cancel reads "Cancelling…" and the request counts for the rest of the run; the
// state is unchanged when no run is under way or a cancel is already asked for.
export function beginCancel(s: PageState): PageState {
  if (!s.processing || s.cancelling) return s;
  return { ...s, cancelling: true, cancelRequested: true };
}

// A refused cancel request: shown, and Cancel usable again. The request still counts, so later
// failures of this run are reported as cancellations.
export function cancelFailed(s: PageState, error: ErrorInfo): PageState {
  return { ...reportError(s, error), cancelling: false };
}

// The line of the desktop notification posted when a run ends: its summary's heading.
export function runEndedNotice(s: PageState): string {
  return s.runSummary?.heading ?? s.errorMessage ?? '';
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
