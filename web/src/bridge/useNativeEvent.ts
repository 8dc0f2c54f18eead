import { useEffect, useLayoutEffect, useRef } from 'react';

type Subscribe<A extends unknown[]> = (handler: (...args: A) => void) => Promise<() => void>;

/**
 * Subscribes to a native event while the component is mounted. When the
 * component goes away before the subscription is made, it is undone as soon
 * as it arrives.
 */
export function useNativeEvent<A extends unknown[]>(subscribe: Subscribe<A>, handler: (...args: A) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let gone = false;
    subscribe((...args) => latest.current(...args)).then(
      (off) => {
        if (gone) off();
        else unsubscribe = off;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, [subscribe]);
}
