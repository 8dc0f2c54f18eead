import { describe, expect, it } from 'vitest';
import { mediaEvents } from './fakeMediaEvents';
import { LOST_SEEK_MS, queueSeeks, type SeekTarget } from './seekQueue';

// A video element that records what it is asked: seeks start when `currentTime` is set and end
// when the test says so.
function fakeVideo(readyState = 4) {
  const calls: string[] = [];
  const video = {
    seeking: false,
    paused: true,
    readyState,
    get currentTime() {
      return 0;
    },
    set currentTime(t: number) {
      calls.push(`seek ${t}`);
      if (video.readyState >= 1) video.seeking = true;
    },
    play() {
      calls.push('play');
      video.paused = false;
      return Promise.resolve();
    },
  };
  const withEvents = Object.assign(video, mediaEvents(video));
  return { video: withEvents as typeof withEvents & SeekTarget, calls };
}

describe('queueSeeks', () => {
  it('hands a seek over only after the last one ended, keeping the latest asked meanwhile', () => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    // Moment rows clicked quickly on a paused video: 5, 19, 33, 47, 58, 5, 19. The first seek
    // starts playing at once (within the click); the others wait.
    queue.seek(5);
    for (const t of [19, 33, 47, 58, 5]) queue.seek(t);
    expect(calls).toEqual(['seek 5', 'play']);
    queue.seek(19);
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play', 'seek 19']);
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play', 'seek 19']); // playing already
    // Idle again: the next seek goes at once.
    queue.seek(33);
    expect(calls.at(-1)).toBe('seek 33');
  });

  it('a video paused meanwhile plays once the last seek landed, never while one runs', () => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    queue.seek(5);
    video.paused = true; // paused from its controls
    queue.seek(19);
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play', 'seek 19']);
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play', 'seek 19', 'play']);
  });

  it.each([
    ['a new source', 'emptied'],
    ['an error', 'error'],
  ])('after %s a seek goes at once', (_what, event) => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    queue.seek(5);
    video.seeking = false;
    video.fire(event);
    queue.seek(19);
    expect(calls).toEqual(['seek 5', 'play', 'seek 19']);
  });

  it('takes a seek whose end never came as ended once the element no longer seeks', () => {
    const { video, calls } = fakeVideo();
    let now = 1000;
    const queue = queueSeeks(video, () => now);
    queue.seek(5);
    queue.seek(19); // under way: waits
    video.seeking = false; // ended, but 'seeked' was lost
    now += LOST_SEEK_MS - 1;
    queue.seek(33);
    expect(calls).toEqual(['seek 5', 'play']);
    now += 1;
    queue.seek(47);
    expect(calls).toEqual(['seek 5', 'play', 'seek 47']);
  });

  it('before metadata notes the start and plays, and ignores seeks of the element\'s own controls', () => {
    const { video, calls } = fakeVideo(0);
    const queue = queueSeeks(video);
    queue.seek(-3);
    queue.seek(12);
    expect(calls).toEqual(['seek 0', 'play', 'seek 12']); // playing after the first
    video.fire('seeked'); // the element's own seek to its start position
    expect(calls).toHaveLength(3);
  });

  it('lets go of the element', () => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    queue.seek(5);
    queue.seek(19);
    queue.dispose();
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play']);
  });
});
