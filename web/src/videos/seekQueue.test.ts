import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mediaEvents } from './fakeMediaEvents';
import { LOST_SEEK_MS, playOnceSettled, queueSeeks, SETTLE_LIMIT_MS, STILL_MS, type SeekTarget } from './seekQueue';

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
    rate: 1,
    get playbackRate() {
      return video.rate;
    },
    set playbackRate(r: number) {
      calls.push(`rate ${r}`);
      video.rate = r;
    },
    frames: 0,
    refuse: false,
    play() {
      calls.push('play');
      if (video.refuse) return Promise.reject(new DOMException('no click', 'NotAllowedError'));
      video.paused = false;
      return Promise.resolve();
    },
    pause() {
      calls.push('pause');
      video.paused = true;
    },
    getVideoPlaybackQuality() {
      return { totalVideoFrames: video.frames };
    },
  };
  const withEvents = Object.assign(video, mediaEvents(video));
  return { video: withEvents as typeof withEvents & SeekTarget, calls };
}

describe('queueSeeks', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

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
    // Playing now: it is held still (never paused, which would refuse a start on its way), and
    // seeks once no frame is on its way; it plays on at its rate once landed.
    vi.advanceTimersByTime(STILL_MS + 50);
    expect(calls).toEqual(['seek 5', 'play', 'rate 0', 'seek 19']);
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play', 'rate 0', 'seek 19', 'rate 1']);
    // Idle again and paused: the next seek goes at once.
    video.paused = true;
    queue.seek(33);
    expect(calls.slice(-2)).toEqual(['seek 33', 'play']);
  });

  it.each([
    ['frames stop 300 ms after it is held', 300, 300 + STILL_MS],
    ['frames never stop', Infinity, SETTLE_LIMIT_MS],
  ])('a playing video seeks only once held still and no longer drawing: %s', (_what, drawsForMs, seeksAfterMs) => {
    const { video, calls } = fakeVideo();
    video.paused = false;
    video.rate = 1.5;
    const queue = queueSeeks(video);
    const drawing = setInterval(() => {
      if (Date.now() - began < drawsForMs) video.frames += 1;
    }, 10);
    const began = Date.now();
    queue.seek(5);
    expect(calls).toEqual(['rate 0']);
    queue.seek(19); // asked while it settles: taken instead
    vi.advanceTimersByTime(seeksAfterMs - 40);
    expect(calls).toEqual(['rate 0']);
    vi.advanceTimersByTime(80);
    expect(calls).toEqual(['rate 0', 'seek 19']);
    video.fire('seeked');
    expect(calls).toEqual(['rate 0', 'seek 19', 'rate 1.5']);
    clearInterval(drawing);
  });

  it('a new source while a held video settles drops the seek', () => {
    const { video, calls } = fakeVideo();
    video.paused = false;
    const queue = queueSeeks(video);
    queue.seek(5);
    video.paused = true;
    video.fire('emptied');
    vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
    expect(calls).toEqual(['rate 0', 'rate 1']);
    queue.seek(7);
    expect(calls).toEqual(['rate 0', 'rate 1', 'seek 7', 'play']);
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

  it('a video whose start was refused, clicked while a seek runs, starts within the click and seeks once that one landed', async () => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    video.refuse = true; // no click has started it yet
    queue.seek(5); // as the panel opens at a moment
    await vi.advanceTimersByTimeAsync(0);
    video.refuse = false;
    queue.seek(19); // the user's click
    expect(calls).toEqual(['seek 5', 'play', 'play']);
    video.fire('seeked');
    vi.advanceTimersByTime(STILL_MS + 50);
    expect(calls).toEqual(['seek 5', 'play', 'play', 'rate 0', 'seek 19']);
    video.fire('seeked');
    expect(calls.at(-1)).toBe('rate 1');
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
    vi.advanceTimersByTime(STILL_MS + 50); // playing: held still first
    expect(calls).toEqual(['seek 5', 'play', 'rate 0', 'seek 19']);
  });

  // The player's own controls start the video again after a scrub, and their start is answered
  // only once the element plays with data ahead; a later pause or load refuses it, unheard.
  it.each([
    ['a start of the controls left unanswered is answered by a seek in place', 'controls', 2, ['rate 0', 'seek 0.04', 'rate 1']],
    ['a start of the controls that the element answers needs no seek', 'controls', 4, []],
    ['a start of its own needs no seek', 'own', 2, ['seek 5', 'play']],
  ])('%s', (_what, by, readyState, expected) => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    if (by === 'own') {
      queue.seek(5);
      video.fire('seeked');
    } else {
      video.paused = false;
    }
    video.readyState = readyState;
    video.seeking = true; // the controls' seek to where the scrub ended
    video.fire('play');
    vi.advanceTimersByTime(STILL_MS * 3);
    expect(calls).toEqual(by === 'own' ? expected : []); // not while the controls' seek runs
    video.fire('seeked');
    vi.advanceTimersByTime(STILL_MS * 3);
    expect(calls).toEqual(expected.slice(0, 2));
    video.fire('seeked');
    video.fire('playing');
    vi.advanceTimersByTime(STILL_MS * 3);
    expect(calls).toEqual(expected);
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
    video.paused = true;
    queue.seek(47);
    expect(calls).toEqual(['seek 5', 'play', 'seek 47', 'play']);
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

  describe('the opening seek of a new source', () => {
    // The panel opens at a moment: metadata is in, the first picture is still on its way.
    const opened = () => {
      const { video, calls } = fakeVideo(1);
      const queue = queueSeeks(video);
      queue.open(19);
      return { video, calls, queue };
    };
    const firstPicture = (video: ReturnType<typeof fakeVideo>['video']) => {
      video.readyState = 2;
      video.fire('loadeddata');
    };

    it('seeks only once the first picture is in and the frames hold still, and plays only once landed', () => {
      const { video, calls } = opened();
      vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
      expect(calls).toEqual([]);
      firstPicture(video);
      vi.advanceTimersByTime(STILL_MS - 40);
      expect(calls).toEqual([]);
      vi.advanceTimersByTime(80);
      expect(calls).toEqual(['seek 19']);
      expect(video.paused).toBe(true);
      video.fire('seeked');
      expect(calls).toEqual(['seek 19', 'play']);
    });

    it('a row clicked before the first picture starts the video within the click; its seek still waits, held still', () => {
      const { video, calls, queue } = opened();
      queue.seek(5);
      expect(calls).toEqual(['play']);
      firstPicture(video);
      vi.advanceTimersByTime(STILL_MS + 50);
      expect(calls).toEqual(['play', 'rate 0', 'seek 5']);
      video.fire('seeked');
      expect(calls).toEqual(['play', 'rate 0', 'seek 5', 'rate 1']);
      expect(video.paused).toBe(false);
    });

    it('a row clicked while the opening seek settles starts the video within the click, then holds it still for the seek', () => {
      const { video, calls, queue } = opened();
      firstPicture(video);
      queue.seek(5); // settling: started, then held still again for the seek
      expect(calls).toEqual(['play', 'rate 0']);
      vi.advanceTimersByTime(STILL_MS + 50);
      expect(calls).toEqual(['play', 'rate 0', 'seek 5']);
      queue.seek(33); // let play by the click before: waits for the seek under way
      expect(calls).toEqual(['play', 'rate 0', 'seek 5']);
      video.fire('seeked'); // still held: the next seek waits for the frames to hold still again
      expect(calls).toEqual(['play', 'rate 0', 'seek 5']);
      vi.advanceTimersByTime(STILL_MS + 50);
      video.fire('seeked');
      expect(calls).toEqual(['play', 'rate 0', 'seek 5', 'seek 33', 'rate 1']);
      expect(video.paused).toBe(false);
    });

    it.each([
      ['a new source', 'emptied'],
      ['an error', 'error'],
    ])('%s drops the waiting opening seek', (_what, event) => {
      const { video, calls, queue } = opened();
      video.fire(event);
      firstPicture(video);
      vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
      expect(calls).toEqual([]);
      expect(video.listening()).toBe(6);
      queue.dispose();
      expect(video.listening()).toBe(0);
    });
  });

  it('lets go of the element', () => {
    const { video, calls } = fakeVideo();
    const queue = queueSeeks(video);
    queue.seek(5);
    queue.seek(19);
    queue.dispose();
    video.fire('seeked');
    expect(calls).toEqual(['seek 5', 'play']);
    // One held still for a seek goes back to its rate.
    const held = fakeVideo();
    held.video.paused = false;
    const again = queueSeeks(held.video);
    again.seek(5);
    again.dispose();
    vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
    expect(held.calls).toEqual(['rate 0', 'rate 1']);
  });
});

describe('playOnceSettled', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // A clip's new source: no picture yet; with a range fragment the element seeks to the
  // range's start by itself once the first picture is in.
  it.each([
    ['a whole clip', false],
    ['a range of a copy on this computer', true],
  ])('%s starts only once its first picture is in, its own seek landed and its frames hold still', (_what, ranged) => {
    const { video, calls } = fakeVideo(0);
    playOnceSettled(video);
    vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
    expect(calls).toEqual([]);
    video.readyState = 2;
    if (ranged) video.currentTime = 19;
    video.fire('loadeddata');
    vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
    expect(calls).toEqual(ranged ? ['seek 19'] : ['play']);
    if (!ranged) return;
    video.fire('seeked');
    vi.advanceTimersByTime(STILL_MS - 40);
    expect(calls).toEqual(['seek 19']);
    vi.advanceTimersByTime(80);
    expect(calls).toEqual(['seek 19', 'play']);
    expect(video.listening()).toBe(0);
  });

  it('a source emptied meanwhile, or a player gone, never starts', () => {
    for (const end of ['emptied', 'gone']) {
      const { video, calls } = fakeVideo(0);
      const stop = playOnceSettled(video);
      if (end === 'emptied') video.fire('emptied');
      else stop();
      video.readyState = 2;
      video.fire('loadeddata');
      vi.advanceTimersByTime(SETTLE_LIMIT_MS * 2);
      expect(calls).toEqual([]);
      expect(video.listening()).toBe(0);
    }
  });
});
