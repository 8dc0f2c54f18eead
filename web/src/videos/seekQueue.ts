// Seeks of one video element, one at a time. A seek is handed to the element only once the one
// before it has ended ('seeked'); seeks asked for meanwhile collapse into the latest. A paused
// video starts playing with the seek that is handed over at once (still within the user's
// click, which playing with sound needs); one asked for while another seek was under way plays
// once the last one has landed. The media pipeline of a web view never has two seeks, or a seek
// and a start of playback asked while another seek runs, crossing each other.
//
// A seek that ends before the element has data to play on ('seeked' comes while a streamed
// video still waits for its new range) leaves the pipeline taking in its first frame; a seek
// handed to it then can stop the web view for good. So a seek is handed over only while the
// element can play ('canplay'), plays on (its time moves), or is paused; one asked for before
// that waits, collapsing as above. A video that stays without data long takes a seek anyway.

/** The part of a video element the queue uses. */
export interface SeekTarget {
  currentTime: number;
  readonly seeking: boolean;
  readonly paused: boolean;
  readonly readyState: number;
  play(): Promise<void>;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export interface SeekQueue {
  /** Moves to `seconds`, then plays. */
  seek(seconds: number): void;
  /** Lets go of the element. */
  dispose(): void;
}

const HAVE_METADATA = 1;
const HAVE_FUTURE_DATA = 3;
// A seek the element no longer reports as under way, yet whose 'seeked' has not come after
// this long, is taken as ended: one lost event never blocks later seeks.
export const LOST_SEEK_MS = 2000;
// A playing video that has waited this long for data to play on takes a seek anyway: the user
// can still move away from a stream that has stalled.
export const STALLED_SEEK_MS = 10000;

export function queueSeeks(video: SeekTarget, now: () => number = Date.now): SeekQueue {
  let handedAt: number | null = null; // when the seek under way was handed over
  let waitingSince: number | null = null; // since when a seek waits for the element to be able to play
  let waitingAt = 0; // the element's time then
  let next: number | null = null;
  let playWhenLanded = false;

  // A playing element without data to play on is still taking in what its last seek (or a
  // stall) asked for.
  const canTakeSeek = () => video.readyState >= HAVE_FUTURE_DATA || video.paused;

  const play = () => {
    if (video.paused) video.play().catch(() => undefined);
  };
  const hand = (seconds: number, startPlaying: boolean) => {
    if (video.readyState < HAVE_METADATA) {
      // Before metadata the element only notes where to start; no seek runs.
      video.currentTime = seconds;
      play();
      return;
    }
    handedAt = now();
    video.currentTime = seconds;
    if (startPlaying) play();
  };
  const landed = () => {
    if (handedAt === null) return; // a seek of the element's own controls
    handedAt = null;
    if (next !== null && !canTakeSeek()) return wait();
    handNext();
  };
  const wait = () => {
    waitingSince = now();
    waitingAt = video.currentTime;
  };
  // The element reports it can play, or plays: its pipeline has taken in its first frame. (A
  // streamed video may play on while its ready state stays below 'can play'.)
  const canPlay = () => {
    if (waitingSince === null || handedAt !== null) return;
    if (!canTakeSeek() && video.currentTime === waitingAt) return;
    waitingSince = null;
    handNext();
  };
  const handNext = () => {
    if (next !== null) {
      const seconds = next;
      next = null;
      return hand(seconds, false);
    }
    if (playWhenLanded) {
      playWhenLanded = false;
      play();
    }
  };
  // A new source, or none: no seek of ours is under way any more.
  const dropped = () => {
    handedAt = null;
    waitingSince = null;
  };
  const events: Array<[string, () => void]> = [
    ['seeked', landed],
    ['canplay', canPlay],
    ['timeupdate', canPlay],
    ['emptied', dropped],
    ['error', dropped],
  ];
  for (const [type, listener] of events) video.addEventListener(type, listener);

  return {
    seek(seconds: number) {
      const target = Math.max(0, seconds);
      if (handedAt !== null && !video.seeking && now() - handedAt >= LOST_SEEK_MS) handedAt = null;
      const stalled = waitingSince !== null && now() - waitingSince >= STALLED_SEEK_MS;
      if (stalled) waitingSince = null;
      if (handedAt === null && waitingSince === null) {
        if (stalled || canTakeSeek() || video.readyState < HAVE_METADATA) {
          next = null;
          return hand(target, true);
        }
        wait();
      }
      next = target;
      playWhenLanded = true;
    },
    dispose() {
      for (const [type, listener] of events) video.removeEventListener(type, listener);
      next = null;
    },
  };
}
