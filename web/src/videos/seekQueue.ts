// Seeks of one video element, one at a time. A seek is handed to the element only once the one
// before it has ended ('seeked'); seeks asked for meanwhile collapse into the latest. A paused
// video starts playing with the seek that is handed over at once (still within the user's
// click, which playing with sound needs); one asked for while another seek was under way plays
// once the last one has landed. The media pipeline of a web view never has two seeks, or a seek
// and a start of playback asked while another seek runs, crossing each other.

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
// A seek the element no longer reports as under way, yet whose 'seeked' has not come after
// this long, is taken as ended: one lost event never blocks later seeks.
export const LOST_SEEK_MS = 2000;

export function queueSeeks(video: SeekTarget, now: () => number = Date.now): SeekQueue {
  let handedAt: number | null = null; // when the seek under way was handed over
  let next: number | null = null;
  let playWhenLanded = false;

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
  };
  const events: Array<[string, () => void]> = [
    ['seeked', landed],
    ['emptied', dropped],
    ['error', dropped],
  ];
  for (const [type, listener] of events) video.addEventListener(type, listener);

  return {
    seek(seconds: number) {
      const target = Math.max(0, seconds);
      if (handedAt !== null && !video.seeking && now() - handedAt >= LOST_SEEK_MS) handedAt = null;
      if (handedAt === null) return hand(target, true);
      next = target;
      playWhenLanded = true;
    },
    dispose() {
      for (const [type, listener] of events) video.removeEventListener(type, listener);
      next = null;
    },
  };
}
