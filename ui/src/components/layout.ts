// The window's width class: below NARROW_WIDTH the speed rail moves into the Convert view under the
// drop zone and the sidebar shows its icons only, so every control fits a small or scaled screen.
import { createContext, useContext, useSyncExternalStore } from 'react';

export const NARROW_WIDTH = 1100;
export const NARROW_QUERY = `(max-width: ${NARROW_WIDTH - 1}px)`;

// The width class the window's first frame is drawn for when the page is built, where there is no
// window to ask (firstFrame.tsx draws one of each).
export const BuildWidth = createContext<'wide' | 'narrow'>('wide');

function narrowNow(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(NARROW_QUERY).matches;
}

function subscribe(onChange: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(NARROW_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

export function useNarrow(): boolean {
  const narrowAtBuild = useContext(BuildWidth) === 'narrow';
  return useSyncExternalStore(subscribe, narrowNow, () => narrowAtBuild);
}
