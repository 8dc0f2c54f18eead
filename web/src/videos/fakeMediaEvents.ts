// Test support: the event listeners of a fake media element, whose events come when a test
// fires them. A 'seeked' ends the seek under way first, as in an element.

export function mediaEvents(element: { seeking: boolean }) {
  const listeners = new Map<string, Set<() => void>>();
  return {
    addEventListener(type: string, listener: () => void) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type)!.add(listener);
    },
    removeEventListener(type: string, listener: () => void) {
      listeners.get(type)?.delete(listener);
    },
    fire(type: string) {
      if (type === 'seeked') element.seeking = false;
      for (const l of [...(listeners.get(type) ?? [])]) l();
    },
    /** How many listeners are still registered. */
    listening: () => [...listeners.values()].reduce((n, set) => n + set.size, 0),
  };
}
