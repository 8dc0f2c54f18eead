import { useSyncExternalStore } from 'react';

/**
 * A small store: one state object and a set of subscribers. Every change
 * replaces the object, so the object itself is a stable snapshot.
 */
export interface Store<T> {
  get(): T;
  set(next: T): void;
  update(change: (prev: T) => T): void;
  subscribe(listener: () => void): () => void;
  /** Replaces the state without waking anyone (used while a parent draws). */
  setQuiet(next: T): void;
  notify(): void;
}

export function createStore<T>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const l of [...listeners]) l();
  };
  return {
    get: () => state,
    set(next) {
      state = next;
      notify();
    },
    update(change) {
      state = change(state);
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    setQuiet(next) {
      state = next;
    },
    notify,
  };
}

export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
