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
    play() {
      media.paused = false;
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

// Later tasks run only when the test says so: nothing is emptied inside an event's own task.
function taskQueue() {
  const tasks: Array<() => void> = [];
  return {
    later: (task: () => void) => void tasks.push(task),
    runAll() {
      while (tasks.length) tasks.shift()!();
    },
    get size() {
      return tasks.length;
    },
  };
}

const EMPTIED = ['pause', 'remove src', 'load without source'];

describe('releaseMedia', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('pauses a playing element, and empties it only in a task after its pause event', () => {
    const { media, calls } = fakeMedia();
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    expect(calls).toEqual(['pause']);
    tasks.runAll();
    expect(calls).toEqual(['pause']); // no 'pause' event yet
    media.fire('pause');
    expect(calls).toEqual(['pause']); // not within the event's task
    tasks.runAll();
    expect(calls).toEqual(EMPTIED);
    expect(media.listening()).toBe(0);
  });

  it('lets a seek under way land before it pauses', () => {
    const { media, calls } = fakeMedia({ seeking: true });
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    tasks.runAll();
    expect(calls).toEqual([]);
    media.fire('seeked');
    expect(calls).toEqual([]);
    tasks.runAll();
    expect(calls).toEqual(['pause']);
    media.fire('pause');
    tasks.runAll();
    expect(calls).toEqual(EMPTIED);
  });

  it.each([
    ['a lost seeked event', { seeking: true }],
    ['a lost pause event', { seeking: false }],
  ])('%s holds the release no longer than the settle time', (_what, state) => {
    const { media, calls } = fakeMedia(state);
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    for (let i = 0; i < 2; i++) {
      vi.advanceTimersByTime(SETTLE_MS);
      tasks.runAll();
    }
    expect(calls).toEqual(EMPTIED);
    expect(media.listening()).toBe(0);
  });

  it('a paused element is emptied in a later task, without another pause', () => {
    const { media, calls } = fakeMedia({ paused: true });
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    expect(calls).toEqual([]);
    tasks.runAll();
    expect(calls).toEqual(['remove src', 'load without source']);
  });

  it('asking twice releases once; an element played again meanwhile is paused again first', () => {
    const { media, calls } = fakeMedia();
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    releaseMedia(media, tasks.later);
    media.fire('pause');
    media.play(); // a start asked for before the release went through
    tasks.runAll();
    expect(calls).toEqual(['pause', 'pause']);
    media.fire('pause');
    tasks.runAll();
    expect(calls).toEqual(['pause', 'pause', 'remove src', 'load without source']);
  });

  it('leaves alone a source set meanwhile, and an element that has none', () => {
    const { media, calls } = fakeMedia({ paused: true });
    const tasks = taskQueue();
    releaseMedia(media, tasks.later);
    media.setAttribute('src', 'http://127.0.0.1:1/t/velmora-media/videos/v2/stream');
    tasks.runAll();
    expect(calls).toEqual([]);

    const empty = fakeMedia({ paused: true });
    empty.media.removeAttribute();
    releaseMedia(empty.media, tasks.later);
    tasks.runAll();
    expect(empty.calls).toEqual(['remove src']);
  });
});
