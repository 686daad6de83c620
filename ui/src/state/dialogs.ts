// Where the page's file dialogs open and what they are called.
import { folderOf } from './format';
import type { PageState } from './page';

export const ADD_VIDEOS_TITLE = 'Add videos';

// The folder of the file added last, so the next Browse opens beside it; none for an empty queue.
export function lastAddedFolder(s: Pick<PageState, 'queue'>): string | null {
  const last = s.queue[s.queue.length - 1];
  const folder = last ? folderOf(last.path) : '.';
  return folder === '.' ? null : folder;
}
