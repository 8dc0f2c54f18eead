import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mediaEvents } from './fakeMediaEvents';
import { releaseMedia, SETTLE_MS, type ReleasableMedia } from './releaseMedia';

// A media element that records what it is asked; its events come when the test fires them.
function fakeMedia({ paused = false, seeking = false } = {}) {
  const calls: string[] = [];
  let src: string | null = 'http://127.0.0.1:1/t/velmora-media/videos/v1/stream';
  const media = {
    paused,
    seeking,
    pause() {
      calls.push('pause');
      media.paused = true;
    },
    load() {
      calls.push(src === null ? 'load without source' : `load ${src}`);
    },
    getAttribute: () => src,
    setAttribute(_name: string, value: string) {
      src = value;
    },
    removeAttribute() {
      calls.push('remove src');
      src = null;
    },
  };
  const withEvents = Object.assign(media, mediaEvents(media));
  return { media: withEvents as typeof withEvents & ReleasableMedia, calls };
}

// Later tasks run only when the test says so: nothing is emptied inside the caller's task or
// an event's own.
function taskQueue() {
  const tasks: Array<() => void> = [];
  return {
    later: (task: () => void) => void tasks.push(task),
    runAll() {
      while (tasks.length) tasks.shift()!();
    },
  };
}

const EMPTIED = ['remove src', 'load without source'];

describe('releaseMedia', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['a playing element', false],
    ['a paused element', true],
  ])('empties %s in a later task, never pausing it', (_what, paused) => {
    const { media, calls } = fakeMedia({ paused });
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    expect(calls).toEqual([]);
    tasks.runAll();
    expect(calls).toEqual(EMPTIED);
  });

  it('lets a seek under way land first, then empties in a task after its seeked event', () => {
    const { media, calls } = fakeMedia({ seeking: true });
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    tasks.runAll();
    expect(calls).toEqual([]);
    media.fire('seeked');
    expect(calls).toEqual([]);
    tasks.runAll();
    expect(calls).toEqual(EMPTIED);
    expect(media.listening()).toBe(0);
  });

  it('a lost seeked event holds the release no longer than the settle time', () => {
    const { media, calls } = fakeMedia({ seeking: true });
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    vi.advanceTimersByTime(SETTLE_MS - 1);
    tasks.runAll();
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    tasks.runAll();
    expect(calls).toEqual(EMPTIED);
    expect(media.listening()).toBe(0);
  });

  it('asking twice releases once', () => {
    const { media, calls } = fakeMedia();
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    releaseMedia(media, tasks.later);
    tasks.runAll();
    expect(calls).toEqual(EMPTIED);
  });

  it('leaves alone a source set meanwhile, and an element that has none', () => {
    const { media, calls } = fakeMedia();
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    media.setAttribute('src', 'http://127.0.0.1:1/t/velmora-media/videos/v2/stream');
    tasks.runAll();
    expect(calls).toEqual([]);

    const empty = fakeMedia();
    empty.media.removeAttribute();
    releaseMedia(empty.media, tasks.later);
    tasks.runAll();
    expect(empty.calls).toEqual(['remove src']);
  });
});
