// What the live region says when the state moves on: each row that finished, failed or was
// cancelled since the last state, then the run's summary when it appears.
import type { PageState, QueueStatus } from './page';

const SAID: Partial<Record<QueueStatus, string>> = { completed: 'finished', failed: 'failed', cancelled: 'cancelled' };

export function announcementsFor(before: Pick<PageState, 'queue' | 'runSummary'>, after: Pick<PageState, 'queue' | 'runSummary'>): string[] {
  const out: string[] = [];
  const was = new Map(before.queue.map((item) => [item.id, item.status]));
  for (const item of after.queue) {
    const word = SAID[item.status];
    const previous = was.get(item.id);
    if (word && previous !== undefined && previous !== item.status) out.push(`${item.fileName} ${word}.`);
  }
  if (after.runSummary && after.runSummary !== before.runSummary) out.push(after.runSummary.heading);
  return out;
}
