// The page store handed down to every component.
import { createContext, useContext } from 'react';
import type { PageState } from '../state/page';
import { usePageState, type Store } from '../state/store';

export const StoreContext = createContext<Store | null>(null);

export function usePage(): [PageState, Store] {
  const store = useContext(StoreContext);
  if (!store) throw new Error('usePage outside the page store');
  return [usePageState(store), store];
}
