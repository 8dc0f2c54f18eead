import { useSyncExternalStore } from 'react';

const QUERY = '(min-width: 1024px)';

function subscribe(listener: () => void): () => void {
  const mq = window.matchMedia(QUERY);
  mq.addEventListener('change', listener);
  return () => mq.removeEventListener('change', listener);
}

function get(): boolean {
  return window.matchMedia(QUERY).matches;
}

export function useWideScreen(): boolean {
  return useSyncExternalStore(subscribe, get, () => true);
}
