import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EMPTY_WAIT_MS, hideStream, holdersOf, releaseStream, SETTLE_MS, showStream, START_WAIT_MS } from './streamRelease';

// What happened, in order: elements emptying and tracks stopping.
let log: string[] = [];

/**
 * A video element that says `emptied` a little after it lets go of a stream (or never, when
 * `mute`); `readyState` 0 is one still starting to play.
 */
function fakeVideo(name: string, mute = false, readyState = 4) {
  const v = Object.assign(new EventTarget(), { readyState, error: null, srcObject: null as MediaStream | null });
  let shown: MediaStream | null = null;
  Object.defineProperty(v, 'srcObject', {
    get: () => shown,
    set(next: MediaStream | null) {
      if (shown && next !== shown) {
        log.push(`${name} let go`);
        if (!mute) {
          setTimeout(() => {
            log.push(`${name} emptied`);
            v.dispatchEvent(new Event('emptied'));
          }, 40);
        }
      }
      shown = next;
    },
  });
  return v as unknown as HTMLVideoElement;
}

function fakeStream(tracks = 1) {
  const all = Array.from({ length: tracks }, (_, i) => ({
    stop: () => log.push(`track ${i} stopped`),
  }));
  return { getTracks: () => all } as unknown as MediaStream;
}

beforeEach(() => {
  log = [];
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('letting go of a webcam stream', () => {
  it.each([
    ['an element that shows it', ['card'], ['card let go', 'card emptied', 'track 0 stopped', 'track 1 stopped']],
    [
      'two elements (a card and a hidden runner)',
      ['card', 'runner'],
      ['card let go', 'runner let go', 'card emptied', 'runner emptied', 'track 0 stopped', 'track 1 stopped'],
    ],
    ['no element', [], ['track 0 stopped', 'track 1 stopped']],
  ])('shown by %s: every element empties before a track stops, never in the same task', async (_, names, expected) => {
    const stream = fakeStream(2);
    for (const name of names) showStream(fakeVideo(name), stream);
    const done = releaseStream(stream);
    // Nothing stops in the task that releases it.
    expect(log.some((l) => l.includes('stopped'))).toBe(false);
    await vi.advanceTimersByTimeAsync(40 + SETTLE_MS);
    await done;
    expect(log).toEqual(expected);
    expect(holdersOf(stream)).toBe(0);
  });

  it('an element hidden just before the release (a preview leaving the page) is waited for too', async () => {
    const stream = fakeStream();
    const preview = fakeVideo('preview');
    showStream(preview, stream);
    hideStream(preview, stream);
    void releaseStream(stream);
    await vi.advanceTimersByTimeAsync(39);
    expect(log).toEqual(['preview let go']);
    await vi.advanceTimersByTimeAsync(1 + SETTLE_MS);
    expect(log).toEqual(['preview let go', 'preview emptied', 'track 0 stopped']);
  });

  it('an element that never says it emptied does not keep the camera on', async () => {
    const stream = fakeStream();
    showStream(fakeVideo('stuck', true), stream);
    void releaseStream(stream);
    await vi.advanceTimersByTimeAsync(EMPTY_WAIT_MS);
    expect(log).toEqual(['stuck let go']);
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(log).toEqual(['stuck let go', 'track 0 stopped']);
  });

  it.each([
    ['its first frame', 'loadeddata', 100],
    ['an error', 'error', 100],
    ['nothing (it stays stuck)', null, START_WAIT_MS],
  ])('an element still starting to play is emptied only after %s', async (_, event, after) => {
    const stream = fakeStream();
    const starting = fakeVideo('starting', false, 0);
    showStream(starting, stream);
    void releaseStream(stream);
    await vi.advanceTimersByTimeAsync(99);
    expect(log).toEqual([]);
    if (event) starting.dispatchEvent(new Event(event));
    await vi.advanceTimersByTimeAsync(after - 99);
    expect(log).toEqual(['starting let go']);
    await vi.advanceTimersByTimeAsync(40 + SETTLE_MS);
    expect(log).toEqual(['starting let go', 'starting emptied', 'track 0 stopped']);
  });

  it('a released stream is not shown again, and a second release stops nothing twice', async () => {
    const stream = fakeStream();
    void releaseStream(stream);
    const late = fakeVideo('late');
    showStream(late, stream);
    void releaseStream(stream);
    await vi.advanceTimersByTimeAsync(EMPTY_WAIT_MS + SETTLE_MS);
    expect(late.srcObject).toBeNull();
    expect(log).toEqual(['track 0 stopped']);
  });
});
