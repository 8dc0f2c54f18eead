// Seeks of one video element, one at a time. A seek is handed to the element only once the one
// before it has ended ('seeked'); seeks asked for meanwhile collapse into the latest. A paused
// video starts playing with the seek that is handed over at once (still within the user's
// click, which playing with sound needs); one asked for while another seek was under way plays
// once the last one has landed. The media pipeline of a web view never has two seeks, or a seek
// and a start of playback asked while another seek runs, crossing each other.
//
// A playing video is held still before it seeks, and the seek waits until it has stopped drawing
// frames (its frame count holds still), then it plays on once landed. Where the view paints
// without composited layers, the video's sink hands each frame to the page's thread and waits
// for it to be drawn; a seek that flushes the pipeline while a frame is on its way there can
// leave both waiting for each other, and the page frozen for good.
//
// It is held by a playback rate of 0, which stops its pipeline as a pause does, rather than by
// `pause()`: a pause refuses every start still on its way (AbortError), and a start that the
// player's own controls make (after a scrub) is answered only once the video plays with data
// ahead, which for a streamed video seeked while paused does not happen until its next seek.
// Nothing waits for the controls' answer, so any later pause or new source (theirs, ours, or
// the panel letting go of the video) refuses it unhandled. A seek of a video held by its rate
// answers it: a start the queue did not make, still unanswered once no seek runs, gets one in
// place (held, settled, then sought to where it is, a frame on).

/** The part of a video element the queue uses. */
export interface SeekTarget {
  currentTime: number;
  playbackRate: number;
  readonly seeking: boolean;
  readonly paused: boolean;
  readonly readyState: number;
  play(): Promise<void>;
  pause(): void;
  getVideoPlaybackQuality?(): { totalVideoFrames: number };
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
// A paused video counts as no longer drawing once its frame count held still this long; a
// count that never settles holds the seek no longer than the second figure.
export const STILL_MS = 120;
export const SETTLE_LIMIT_MS = 1000;
const LOOK_MS = 20;
// A seek to the very time the element is at is not run by the element (it reports one at
// once) and answers nothing: the seek in place goes this much further on, about a frame.
const IN_PLACE_STEP_S = 0.04;

export function queueSeeks(video: SeekTarget, now: () => number = Date.now): SeekQueue {
  let handedAt: number | null = null; // when the seek under way was handed over
  let next: number | null = null;
  let playWhenLanded = false;
  let settling: ReturnType<typeof setTimeout> | null = null; // a held video's seek waiting
  let heldRate: number | null = null; // the rate of a video held still for a seek
  const frames = () => video.getVideoPlaybackQuality?.().totalVideoFrames ?? 0;

  let refused = false; // a start was refused: the element starts only within a click
  let ownStart = false; // a start of ours whose 'play' has not come yet
  // A start of another's (the player's own controls) that the element has not answered.
  let otherStart = false;
  let answering: ReturnType<typeof setTimeout> | null = null;
  const play = () => {
    if (!video.paused) return;
    ownStart = true;
    video.play().then(
      () => (refused = false),
      (e: unknown) => {
        if ((e as { name?: unknown } | null)?.name === 'NotAllowedError') refused = true;
        ownStart = false;
      },
    );
  };
  const hand = (seconds: number, startPlaying: boolean) => {
    if (video.readyState < HAVE_METADATA) {
      // Before metadata the element only notes where to start; no seek runs.
      video.currentTime = seconds;
      play();
      return;
    }
    if (!video.paused) return settleThenSeek(seconds);
    handedAt = now();
    video.currentTime = seconds;
    if (startPlaying) play();
  };
  const hold = () => {
    if (heldRate === null) heldRate = video.playbackRate;
    video.playbackRate = 0;
  };
  const release = () => {
    if (heldRate === null) return;
    video.playbackRate = heldRate;
    heldRate = null;
  };
  // Holds the video still, waits until no frame is on its way to the page, then hands over the
  // latest seek asked for meanwhile; playing resumes once it has landed.
  const settleThenSeek = (seconds: number, thenPlay = true) => {
    hold();
    next = seconds;
    playWhenLanded = thenPlay;
    const began = now();
    let count = frames();
    let stillSince = began;
    const look = () => {
      settling = null;
      const seen = frames();
      if (seen !== count) {
        count = seen;
        stillSince = now();
      }
      if (now() - stillSince < STILL_MS && now() - began < SETTLE_LIMIT_MS) {
        settling = setTimeout(look, LOOK_MS);
        return;
      }
      const target = next ?? seconds;
      next = null;
      handedAt = now();
      video.currentTime = target;
    };
    settling = setTimeout(look, LOOK_MS);
  };
  const stopSettling = () => {
    if (settling !== null) clearTimeout(settling);
    settling = null;
  };
  const landed = () => {
    if (handedAt === null || settling !== null) return; // a seek of the element's own controls
    handedAt = null;
    if (next !== null) {
      const seconds = next;
      next = null;
      return hand(seconds, false);
    }
    release();
    if (playWhenLanded) {
      playWhenLanded = false;
      play();
    }
  };
  // A new source, or none: no seek of ours is under way any more.
  const dropped = () => {
    handedAt = null;
    otherStart = false;
    release();
    if (settling !== null) {
      stopSettling();
      next = null;
      playWhenLanded = false;
    }
  };
  const answerLater = () => {
    if (answering !== null) clearTimeout(answering);
    answering = setTimeout(answer, STILL_MS);
  };
  const answer = () => {
    answering = null;
    if (!otherStart || video.seeking || handedAt !== null || settling !== null) return;
    otherStart = false;
    if (!video.paused && video.readyState < HAVE_FUTURE_DATA) settleThenSeek(video.currentTime + IN_PLACE_STEP_S, false);
  };
  const started = () => {
    if (ownStart) {
      ownStart = false;
      return;
    }
    otherStart = true;
    answerLater();
  };
  const seekedAny = () => {
    landed();
    if (otherStart) answerLater();
  };
  const answered = () => (otherStart = false);
  const events: Array<[string, () => void]> = [
    ['seeked', seekedAny],
    ['emptied', dropped],
    ['error', dropped],
    ['play', started],
    ['playing', answered],
    ['pause', answered],
  ];
  for (const [type, listener] of events) video.addEventListener(type, listener);

  return {
    seek(seconds: number) {
      const target = Math.max(0, seconds);
      if (settling !== null) {
        next = target;
        playWhenLanded = true;
        return;
      }
      if (handedAt !== null && !video.seeking && now() - handedAt >= LOST_SEEK_MS) handedAt = null;
      if (handedAt === null) return hand(target, true);
      next = target;
      playWhenLanded = true;
      // Asked within the user's click: a video whose start was refused for want of one may
      // start with sound only there, not once the seek under way has landed.
      if (refused) play();
    },
    dispose() {
      for (const [type, listener] of events) video.removeEventListener(type, listener);
      stopSettling();
      if (answering !== null) clearTimeout(answering);
      release();
      next = null;
    },
  };
}
