// The one reader of the interface the shell injects as `window.__VELMORA__`.

import type { VelmoraNative } from './velmora-native';

const NO_NATIVE = 'The desktop shell is not available.';

export function native(): VelmoraNative {
  const n = typeof window !== 'undefined' ? window.__VELMORA__ : undefined;
  if (!n) throw new Error(NO_NATIVE);
  return n;
}

/** Calls a native command; a missing shell rejects like a failed command. */
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  let n: VelmoraNative;
  try {
    n = native();
  } catch (err) {
    return Promise.reject(err);
  }
  return n.invoke(cmd, args) as Promise<T>;
}
