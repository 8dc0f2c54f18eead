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
//
// A video that opens at a moment (`open`) is still handing its first picture over when its
// metadata arrives: its seek waits for that picture ('loadeddata') and for the frames to hold
// still, and it plays only once the seek has landed, never with a seek still under way.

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
  /** The opening move of a new source to `seconds`, then plays: once its first picture is in. */
  open(seconds: number): void;
  /** Lets go of the element. */
  dispose(): void;
}

const HAVE_METADATA = 1;
const HAVE_CURRENT_DATA = 2;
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
  let opening: (() => void) | null = null; // stops the wait of an opening seek for the first picture
  const frames = () => video.getVideoPlaybackQuality?.().totalVideoFrames ?? 0;

  let refused = false; // a start was refused: the element starts only within a click
  // A start got past the autoplay rule (the element was playing, or a start was not refused at
  // once): later ones need no click, even when this one was cut short.
  let started = !video.paused;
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
    if (!video.paused) started = true;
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
    if (video.playbackRate !== 0) video.playbackRate = 0;
  };
  const release = () => {
    if (heldRate === null) return;
    video.playbackRate = heldRate;
    heldRate = null;
  };
  // Holds the video still, waits until no frame is on its way to the page, then hands over the
  // latest seek asked for meanwhile; playing resumes once it has landed.
  const settleThenSeek = (seconds: number, thenPlay = true) => {
    // A paused video draws nothing and is left as it is: a rate set back on a paused pipeline
    // may seek it once more.
    if (!video.paused) hold();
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
    opening?.();
    opening = null;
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
    if (settling !== null || opening !== null) {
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
    if (!otherStart || video.seeking || handedAt !== null || settling !== null || opening !== null) return;
    otherStart = false;
    if (!video.paused && video.readyState < HAVE_FUTURE_DATA) settleThenSeek(video.currentTime + IN_PLACE_STEP_S, false);
  };
  const startHeard = () => {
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
    ['play', startHeard],
    ['playing', answered],
    ['pause', answered],
  ];
  for (const [type, listener] of events) video.addEventListener(type, listener);

  return {
    seek(seconds: number) {
      const target = Math.max(0, seconds);
      if (opening !== null) {
        // Within the user's click the video may start with sound; it still seeks only once its
        // first picture is in, pausing first.
        next = target;
        play();
        return;
      }
      if (settling !== null) {
        next = target;
        playWhenLanded = true;
        // A video no click has started yet (the panel opening at a moment) starts within this
        // one, and is held again for the seek: started only once it lands, it may be refused.
        if (!started && video.paused) {
          play();
          if (!video.paused) {
            stopSettling();
            settleThenSeek(target);
          }
        }
        return;
      }
      if (handedAt !== null && !video.seeking && now() - handedAt >= LOST_SEEK_MS) handedAt = null;
      if (handedAt === null) return hand(target, true);
      next = target;
      playWhenLanded = true;
      // Asked within the user's click: a video whose start was refused for want of one may
      // start with sound only there, not once the seek under way has landed.
      if (refused || !started) play();
    },
    open(seconds: number) {
      const target = Math.max(0, seconds);
      if (opening !== null || settling !== null || handedAt !== null) return this.seek(target);
      if (video.readyState >= HAVE_CURRENT_DATA) return settleThenSeek(target);
      next = target;
      playWhenLanded = true;
      const firstPicture = () => {
        opening?.();
        opening = null;
        const latest = next ?? target;
        next = null;
        settleThenSeek(latest);
      };
      video.addEventListener('loadeddata', firstPicture);
      opening = () => video.removeEventListener('loadeddata', firstPicture);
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

/**
 * Starts a new source once it has settled where it begins: its first picture is in, a seek of
 * its own (the start of a range fragment, which the element seeks to by itself) has landed, and
 * its frames hold still. A clip then never starts while that seek runs, nor seeks while it
 * plays. A refused start is ignored. Answers a function that stops the wait.
 */
export function playOnceSettled(video: SeekTarget): () => void {
  let stop: () => void = () => undefined;
  const frames = () => video.getVideoPlaybackQuality?.().totalVideoFrames ?? 0;
  const on = (type: string, then: () => void) => {
    const listener = () => then();
    video.addEventListener(type, listener);
    stop = () => video.removeEventListener(type, listener);
  };
  const still = () => {
    const began = Date.now();
    let count = frames();
    let stillSince = began;
    const look = () => {
      const seen = frames();
      if (seen !== count) {
        count = seen;
        stillSince = Date.now();
      }
      if (video.seeking) return landed();
      if (Date.now() - stillSince < STILL_MS && Date.now() - began < SETTLE_LIMIT_MS) {
        const timer = setTimeout(look, LOOK_MS);
        stop = () => clearTimeout(timer);
        return;
      }
      ended();
      if (video.paused) video.play().catch(() => undefined);
    };
    look();
  };
  const landed = () => (video.seeking ? on('seeked', landed) : (stop(), still()));
  const firstPicture = () => (video.readyState < HAVE_CURRENT_DATA ? on('loadeddata', firstPicture) : (stop(), landed()));
  // A new source, or none, ends the wait.
  const ended = () => {
    stop();
    stop = () => undefined;
    for (const type of ['emptied', 'error']) video.removeEventListener(type, ended);
  };
  firstPicture();
  for (const type of ['emptied', 'error']) video.addEventListener(type, ended);
  return ended;
}
