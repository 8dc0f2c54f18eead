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
 * null). A key frame costs nothing to reach, so another frame of its group is kept only when
 * it lies a whole step before the group's end, where the next key frame takes over. With
 * pictures out of order (B-frames) every unit is decoded.
 */
export function planUnits(units: readonly Unit[], lastKept: number | null, stepMs: number): { decode: boolean[]; keep: number[]; lastKept: number | null } {
  const step = stepMs * 1000 - STEP_SLACK_US;
  const keep: number[] = [];
  let kept = lastKept;
  // A stream whose time went back (its writer started over) starts over too.
  const due = (t: number) => kept === null || t < kept || t >= kept + step;
  const take = (t: number) => {
    kept = t;
    keep.push(t);
  };

  const inOrder = units.every((u, i) => i === 0 || u.timestamp > units[i - 1].timestamp);
  if (!inOrder) {
    for (const t of units.map((u) => u.timestamp).sort((a, b) => a - b)) if (due(t)) take(t);
    return { decode: units.map(() => true), keep, lastKept: kept };
  }

  // Where each unit's group ends: the next key frame, or past the last unit by one frame.
  const ends: number[] = new Array<number>(units.length);
  const n = units.length;
  let end = n > 1 ? 2 * units[n - 1].timestamp - units[n - 2].timestamp : (units[0]?.timestamp ?? 0) + 1;
  for (let i = n - 1; i >= 0; i--) {
    ends[i] = end;
    if (units[i].key) end = units[i].timestamp;
  }
  const wanted = units.map((u, i) => {
    if (!due(u.timestamp)) return false;
    if (!u.key && kept !== null && u.timestamp >= kept && u.timestamp + step > ends[i]) return false;
    take(u.timestamp);
    return true;
  });
  const decode = units.map(() => false);
  let needed = false;
  for (let i = n - 1; i >= 0; i--) {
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
