// Parts of the page that the first screen doesn't need come in their own
// script files, loaded when first wanted. A file that can't be loaded shows a
// clear sentence (through the nearest error boundary for a part drawn on its
// own) instead of a blank page, and a later attempt asks for it again.

import { createElement, useEffect, useState, type ComponentType, type ReactNode } from 'react';

export const PART_FAILED = "This part of Velmora couldn't be loaded. Reload the window and try again.";

export interface Loader<T> {
  /** The module; one request at a time, a new one only after a failure. */
  get: () => Promise<T>;
  /** The module once it has come, else null. */
  loaded: () => T | null;
}

export function loadOnce<T>(load: () => Promise<T>): Loader<T> {
  let pending: Promise<T> | null = null;
  let done: T | null = null;
  return {
    get() {
      pending ??= load().then(
        (value) => (done = value),
        (err: unknown) => {
          pending = null;
          throw new Error(PART_FAILED, { cause: err });
        },
      );
      return pending;
    },
    loaded: () => done,
  };
}

/**
 * A component drawn from a module loaded on its first draw (or earlier, when
 * given a loader that was asked before), `fallback` until then. It doesn't
 * suspend: a revealed suspense boundary waits on a timer, which would hold the
 * part back wherever page time is held still.
 */
export function lazyPart<P extends object>(
  load: (() => Promise<ComponentType<P>>) | Loader<ComponentType<P>>,
  fallback: ReactNode = null,
): ComponentType<P> {
  const part = typeof load === 'function' ? loadOnce(load) : load;
  function LazyPart(props: P) {
    const component = part.loaded();
    const [, setArrived] = useState(false);
    const [error, setError] = useState<Error | null>(null);
    useEffect(() => {
      if (component) return;
      let live = true;
      part.get().then(
        () => live && setArrived(true),
        (err: unknown) => live && setError(err instanceof Error ? err : new Error(PART_FAILED)),
      );
      return () => {
        live = false;
      };
    }, [component]);
    if (error) throw error;
    return component ? createElement(component, props) : fallback;
  }
  return LazyPart;
}
