// Where the page's file dialogs open and what they are called.
import type { PageState } from './page';

export const ADD_VIDEOS_TITLE = 'Add videos';

// The folder of the file added last, so the next Browse opens beside it; none for an empty queue.
export function lastAddedFolder(s: Pick<PageState, 'queue'>): string | null {
  const last = s.queue[s.queue.length - 1];
  if (!last) return null;
  const cut = last.path.lastIndexOf('/');
  return cut > 0 ? last.path.slice(0, cut) : cut === 0 ? '/' : null;
}
