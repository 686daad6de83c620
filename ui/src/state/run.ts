// Values derived from the queue for a run of videos.
import type { ProcessProgress } from '../commands';
import { isValidSpeed, type PageState, type QueueItem } from './page';

export function pendingCount(queue: readonly QueueItem[]): number {
  return queue.filter((item) => item.status === 'queued' || item.status === 'failed').length;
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
    if (item.status === 'completed' || item.status === 'failed' || item.status === 'cancelled') sum += 100;
    else if (item.status === 'processing') sum += item.progressPercent ?? 0;
  }
  return Math.min(100, Math.round(sum / queue.length));
}

// A "process-progress" event applied to the first row with its path; applied whenever it comes.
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
      next = { ...row, status: 'processing', progressPercent: p.percent ?? row.progressPercent };
      selectedItemId = row.id;
      break;
    case 'completed':
      next = { ...row, status: 'completed', progressPercent: 100 };
      break;
    case 'failed':
      next = { ...row, status: 'failed', error: p.message || 'Export failed.', progressPercent: null };
      break;
    case 'cancelled':
      next = { ...row, status: 'cancelled', error: p.message || 'Export cancelled.', progressPercent: null };
      break;
    default:
      return s;
  }
  const queue = s.queue.slice();
  queue[index] = next;
  return { ...s, queue, selectedItemId };
}
