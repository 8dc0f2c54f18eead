import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backgroundTicker } from './ticker';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-04T12:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('backgroundTicker', () => {
  it('falls back to a page interval when no worker can be made, and stops', () => {
    const calls = vi.fn();
    const ticker = backgroundTicker(500, calls);
    vi.advanceTimersByTime(1_500);
    expect(calls).toHaveBeenCalledTimes(3);
    ticker.stop();
    vi.advanceTimersByTime(1_500);
    expect(calls).toHaveBeenCalledTimes(3);
  });

  it('ticks from its worker, takes over with a page interval once when the worker fails, and cleans up', () => {
    const made: Array<{ onmessage?: () => void; onerror?: () => void; terminated: boolean; posted: unknown[] }> = [];
    class FakeWorker {
      onmessage?: () => void;
      onerror?: () => void;
      terminated = false;
      posted: unknown[] = [];
      constructor() {
        made.push(this);
      }
      postMessage(m: unknown) {
        this.posted.push(m);
      }
      terminate() {
        this.terminated = true;
      }
    }
    const revoke = vi.fn();
    vi.stubGlobal('Worker', FakeWorker);
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:ticker');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(revoke);
    try {
      const calls = vi.fn();
      const ticker = backgroundTicker(500, calls);
      made[0].onmessage?.();
      expect(calls).toHaveBeenCalledTimes(1);
      made[0].onerror?.();
      made[0].onerror?.();
      expect(made[0].terminated).toBe(true);
      vi.advanceTimersByTime(1_000);
      expect(calls).toHaveBeenCalledTimes(3);
      ticker.stop();
      vi.advanceTimersByTime(1_000);
      expect(calls).toHaveBeenCalledTimes(3);
      expect(revoke).toHaveBeenCalledWith('blob:ticker');
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });
});
