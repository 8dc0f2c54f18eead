// Which frames of a network camera are decoded and which the engine gets to look at. A motion
// probe needs a new picture every tick and a frame sent at most one every two seconds, so of
// each segment only frames that far apart in stream time are kept, and a unit is decoded only
// when a kept frame depends on it: the units after the last kept frame of a group of pictures
// are skipped up to the next key frame. Segments arrive a second at a time and decode in a
// burst, so each kept frame is due at its own moment on the page's clock (the stream's time
// plus an offset set by the first frame); every other frame is closed at once (a decoder whose
// frames are held stops giving new ones).

export interface Unit {
  /** Presentation time in microseconds. */
  timestamp: number;
  key: boolean;
}

/** Kept frames may come this much sooner than the step (µs), for frame rates that don't divide it. */
const STEP_SLACK_US = 50_000;

/**
 * Which units of a segment (in decode order) to decode, and the times of the frames to keep:
 * frames at least `stepMs` apart, counting on from the frame kept last (`lastKept`, µs, or
 * null). With pictures out of order (B-frames) every unit is decoded.
 */
export function planUnits(units: readonly Unit[], lastKept: number | null, stepMs: number): { decode: boolean[]; keep: number[]; lastKept: number | null } {
  const keep: number[] = [];
  const wanted = units.map(() => false);
  let kept = lastKept;
  const step = stepMs * 1000 - STEP_SLACK_US;
  let inOrder = true;
  units.forEach((u, i) => {
    if (i > 0 && u.timestamp < units[i - 1].timestamp) inOrder = false;
    // A stream whose time went back (restarted) starts over.
    if (kept === null || u.timestamp >= kept + step || u.timestamp < kept) {
      kept = u.timestamp;
      keep.push(u.timestamp);
      wanted[i] = true;
    }
  });
  if (!inOrder) return { decode: units.map(() => true), keep, lastKept: kept };
  const decode = units.map(() => false);
  let needed = false;
  for (let i = units.length - 1; i >= 0; i--) {
    needed ||= wanted[i];
    decode[i] = needed;
    if (units[i].key) needed = false;
  }
  return { decode, keep, lastKept: kept };
}

export interface TimedFrame {
  /** Presentation time in microseconds. */
  readonly timestamp: number;
  close(): void;
}

/** A stream this far behind or ahead of the page's clock is taken up afresh. */
const LATE_MS = 2_000;
const EARLY_MS = 4_000;

export class FramePacer<F extends TimedFrame> {
  private queue: Array<{ frame: F; due: number }> = [];
  private shown: F | null = null;
  private offset: number | null = null;
  private lastTime: number | null = null;

  /** @param keep frames held at most, waiting for their moment */
  constructor(private readonly keep: number) {}

  /** Holds a frame to keep until its moment. */
  offer(frame: F, now: number): void {
    const ms = frame.timestamp / 1000;
    let due = this.offset === null ? now : ms + this.offset;
    // A first frame, a jump back in the stream's time, or a stream too far behind or ahead: due now.
    if (this.offset === null || (this.lastTime !== null && ms < this.lastTime) || due < now - LATE_MS || due > now + EARLY_MS) {
      this.offset = now - ms;
      due = now;
    }
    this.lastTime = ms;
    this.queue.push({ frame, due });
    while (this.queue.length > this.keep) this.queue.shift()!.frame.close();
  }

  /** The newest frame due by `now` (the one shown before when none is newly due); older ones are closed. */
  take(now: number): F | null {
    let at = -1;
    for (let i = 0; i < this.queue.length; i++) if (this.queue[i].due <= now) at = i;
    if (at >= 0) {
      for (let i = 0; i < at; i++) this.queue[i].frame.close();
      this.shown?.close();
      this.shown = this.queue[at].frame;
      this.queue = this.queue.slice(at + 1);
    }
    return this.shown;
  }

  /** Closes every frame held. */
  clear(): void {
    for (const { frame } of this.queue) frame.close();
    this.queue = [];
    this.shown?.close();
    this.shown = null;
    this.offset = null;
    this.lastTime = null;
  }
}
