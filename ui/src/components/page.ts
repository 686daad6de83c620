// The page store handed down to every component. A component names the fields it reads and is
// drawn again only when one of them changes, so that a progress event redraws its row, the
// queue's foot and the output bar, and nothing else.
import { createContext, useContext, useRef, useSyncExternalStore } from 'react';
import type { PageState } from '../state/page';
import type { Store } from '../state/store';

export const StoreContext = createContext<Store | null>(null);

export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error('usePage outside the page store');
  return store;
}

// Equal when both are the same value, or lists or plain records whose entries are the same values.
export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// A value computed from the state; the component is drawn again only when it changes (compared
// with shallowEqual).
export function useSelected<T>(store: Store, select: (s: PageState) => T): T {
  const cache = useRef<{ state: PageState; select: (s: PageState) => T; value: T } | null>(null);
  const snapshot = () => {
    const state = store.get();
    const last = cache.current;
    if (last && last.state === state && last.select === select) return last.value;
    const value = select(state);
    const kept = last && shallowEqual(last.value, value) ? last.value : value;
    cache.current = { state, select, value: kept };
    return kept;
  };
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}

const whole = (s: PageState) => s;

// The named fields of the page state (all of it when none is named), and the store to change it.
export function usePage(): [PageState, Store];
export function usePage<K extends keyof PageState>(...keys: K[]): [Pick<PageState, K>, Store];
export function usePage<K extends keyof PageState>(...keys: K[]): [Pick<PageState, K>, Store] {
  const store = useStore();
  const keysRef = useRef(keys);
  const pick = useRef((s: PageState) => {
    const out = {} as Pick<PageState, K>;
    for (const k of keysRef.current) out[k] = s[k];
    return out;
  }).current;
  return [useSelected(store, keys.length === 0 ? whole : pick), store];
}

// A value derived from the state, and the store.
export function usePageValue<T>(select: (s: PageState) => T): [T, Store] {
  const store = useStore();
  return [useSelected(store, select), store];
}
