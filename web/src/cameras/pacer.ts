// Which decoded frames of a network camera the engine gets to look at. Segments arrive a
// second at a time and decode in a burst, but the engine looks every tick: so one frame per
// tick's worth of stream time is kept, each due at its own moment on the page's clock (the
// stream's time plus an offset set by the first frame), and every other frame is closed at
// once (a decoder whose frames are held stops giving new ones).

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
  private lastSlot: number | null = null;

  /**
   * @param stepMs stream time between kept frames (the engine's tick)
   * @param keep frames held at most, waiting for their moment
   */
  constructor(
    private readonly stepMs: number,
    private readonly keep: number,
  ) {}

  /** Takes a decoded frame: keeps it when it opens a new step of stream time, else closes it. */
  offer(frame: F, now: number): void {
    const ms = frame.timestamp / 1000;
    const slot = Math.floor(ms / this.stepMs);
    if (this.lastSlot !== null && slot === this.lastSlot) {
      frame.close();
      return;
    }
    let due = this.offset === null ? now : ms + this.offset;
    // A first frame, a jump in the stream's time, or a stream that fell behind: due now.
    if (this.offset === null || (this.lastSlot !== null && slot < this.lastSlot) || due < now - LATE_MS || due > now + EARLY_MS) {
      this.offset = now - ms;
      due = now;
    }
    this.lastSlot = slot;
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
    this.lastSlot = null;
  }
}
