// The one store of the page state. Operations read the state as it stands and apply pure
// transitions; components subscribe to the fields they draw (components/page.ts).
import { initialState, type PageState } from './page';

export type Transition = (s: PageState) => PageState;

export interface Store {
  get(): PageState;
  update(transition: Transition): void;
  subscribe(listener: () => void): () => void;
}

export function createStore(initial: PageState = initialState): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(transition) {
      const next = transition(state);
      if (next === state) return;
      state = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
