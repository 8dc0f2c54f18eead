import { resolveObjectURL } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readTrackFrames } from './trackFrames';

class FakeFrame {
  closed = false;
  constructor(readonly timestamp: number) {}
  close() {
    this.closed = true;
  }
}

/** A camera track and the copy the reader makes of it. */
function fakeTrack() {
  const copy = { stopped: false, stop: () => (copy.stopped = true) };
  return { track: { clone: () => copy } as unknown as MediaStreamTrack, copy };
}

/** The worker's processor: hands out the frames the test pushes, as the camera delivers them. */
class FakeProcessor {
  static last: FakeProcessor | null = null;
  /** A cancel that never settles (the reading is stuck); a read that fails. */
  static cancelHangs = false;
  static readFails = false;
  waiting: ((r: { value?: FakeFrame; done: boolean }) => void) | null = null;
  queued: FakeFrame[] = [];
  cancelled = false;
  constructor(readonly init: { track: unknown; maxBufferSize?: number }) {
    FakeProcessor.last = this;
  }
  push(frame: FakeFrame) {
    if (this.waiting) {
      this.waiting({ value: frame, done: false });
      this.waiting = null;
    } else this.queued.push(frame);
  }
  readable = {
    getReader: () => ({
      read: () => {
        if (FakeProcessor.readFails) return Promise.reject(new DOMException('gone', 'InvalidStateError'));
        const next = this.queued.shift();
        if (next) return Promise.resolve({ value: next, done: false });
        return new Promise((resolve) => (this.waiting = resolve));
      },
      cancel: async () => {
        this.cancelled = true;
        if (FakeProcessor.cancelHangs) return new Promise(() => undefined);
        this.waiting?.({ done: true });
      },
    }),
  };
}

/** Runs the worker's script in this process, with or without a processor; sending a track may fail. */
function fakeWorkers({ processor, sendsTracks, pageLate = false }: { processor: boolean; sendsTracks: boolean; pageLate?: boolean }) {
  const made: Array<{ terminated: boolean; closed: boolean; waiting: unknown[]; deliver(): void }> = [];
  class FakeWorker {
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: (() => void) | null = null;
    terminated = false;
    closed = false;
    /** Frames sent while the page is kept from its turn (`pageLate`). */
    waiting: unknown[] = [];
    private handler: Promise<(e: { data: unknown }) => Promise<void>>;
    constructor(url: string) {
      made.push(this);
      const post = (data: unknown) => {
        if (pageLate && typeof data === 'object') this.waiting.push(data);
        else queueMicrotask(() => this.onmessage?.({ data }));
      };
      const close = () => (this.closed = true);
      this.handler = resolveObjectURL(url)!
        .text()
        .then((source) => new Function('postMessage', 'close', 'MediaStreamTrackProcessor', `let onmessage;\n${source}\nreturn onmessage;`)(post, close, processor ? FakeProcessor : undefined));
    }
    postMessage(data: unknown, transfer: unknown[] = []) {
      if (!sendsTracks && transfer.length > 0) throw new DOMException('not transferable', 'DataCloneError');
      void this.handler.then((handle) => handle({ data }));
    }
    terminate() {
      this.terminated = true;
    }
    /** The page gets its turn: it takes the frames sent meanwhile. */
    deliver() {
      for (const data of this.waiting.splice(0)) this.onmessage?.({ data });
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return made;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.stubGlobal('VideoFrame', FakeFrame);
  FakeProcessor.last = null;
  FakeProcessor.cancelHangs = false;
  FakeProcessor.readFails = false;
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('reading a camera track in a worker', () => {
  it('hands over every frame in order, a second of them held while the worker is late, and ends its copy when stopped', async () => {
    const workers = fakeWorkers({ processor: true, sendsTracks: true });
    const { track, copy } = fakeTrack();
    const got: number[] = [];
    const lost = vi.fn();
    const reader = readTrackFrames(track, { frame: (f) => got.push(f.timestamp), lost })!;
    expect(await reader.ready).toBe(true);
    const processor = FakeProcessor.last!;
    expect(processor.init).toEqual({ track: copy, maxBufferSize: 30 });
    // Frames that came while the worker was kept from its turn, then one at a time.
    for (const ts of [0, 33_333, 66_667]) processor.push(new FakeFrame(ts));
    await settle();
    processor.push(new FakeFrame(100_000));
    await settle();
    expect(got).toEqual([0, 33_333, 66_667, 100_000]);

    reader.stop();
    await settle();
    expect({ cancelled: processor.cancelled, copyStopped: copy.stopped, closed: workers[0].closed }).toEqual({
      cancelled: true,
      copyStopped: true,
      closed: true,
    });
    expect(got).toHaveLength(4);
    expect(lost).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'reading', cancelHangs: false },
    { name: 'stuck in a read whose cancel never settles', cancelHangs: true },
  ])('a stop while $name ends the copy and the worker at once, without waiting out the grace', async ({ cancelHangs }) => {
    vi.useFakeTimers();
    FakeProcessor.cancelHangs = cancelHangs;
    const workers = fakeWorkers({ processor: true, sendsTracks: true });
    const { track, copy } = fakeTrack();
    const reader = readTrackFrames(track, { frame: vi.fn(), lost: vi.fn() })!;
    expect(await reader.ready).toBe(true);
    reader.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect({ copyStopped: copy.stopped, closed: workers[0].closed, terminated: workers[0].terminated }).toEqual({
      copyStopped: true,
      closed: true,
      terminated: true,
    });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sends a late page a few frames at a time and the rest once it has taken them, in order', async () => {
    const workers = fakeWorkers({ processor: true, sendsTracks: true, pageLate: true });
    const { track } = fakeTrack();
    const got: number[] = [];
    const reader = readTrackFrames(track, { frame: (f) => got.push(f.timestamp), lost: vi.fn() })!;
    await reader.ready;
    const processor = FakeProcessor.last!;
    for (let i = 0; i < 20; i++) processor.push(new FakeFrame(i));
    await settle();
    // The page has taken nothing yet: only a few frames wait for it, the processor holds the rest.
    expect(workers[0].waiting).toHaveLength(8);
    expect(processor.queued).toHaveLength(12);
    for (let turn = 0; turn < 3; turn++) {
      workers[0].deliver();
      await settle();
    }
    expect(got).toEqual([...Array(20).keys()]);
    reader.stop();
  });

  it('lets go of a frame that arrives after the stop', async () => {
    fakeWorkers({ processor: true, sendsTracks: true });
    const { track } = fakeTrack();
    const frame = vi.fn();
    const reader = readTrackFrames(track, { frame, lost: vi.fn() })!;
    await reader.ready;
    const late = new FakeFrame(0);
    FakeProcessor.last!.push(late);
    reader.stop(); // Before the frame's message is handled.
    await settle();
    expect(frame).not.toHaveBeenCalled();
    expect(late.closed).toBe(true);
  });

  it.each([
    { name: 'no processor in workers', processor: false, sendsTracks: true, reader: true, readFails: false },
    { name: 'a track cannot be sent to a worker', processor: true, sendsTracks: false, reader: false, readFails: false },
    // The reading began, then broke: the page hears of it, and the copy ends without its stop.
    { name: 'the processor fails to read', processor: true, sendsTracks: true, reader: true, readFails: true },
  ])('$name: the element is to be looked at, and the copy of the camera is ended at once', async ({ processor, sendsTracks, reader: made, readFails }) => {
    FakeProcessor.readFails = readFails;
    fakeWorkers({ processor, sendsTracks });
    const { track, copy } = fakeTrack();
    const lost = vi.fn();
    const reader = readTrackFrames(track, { frame: vi.fn(), lost });
    expect(reader !== null).toBe(made);
    if (reader) {
      expect(await reader.ready).toBe(readFails);
      await settle();
      expect(lost).toHaveBeenCalledTimes(1);
    }
    await settle();
    expect(copy.stopped).toBe(true);
  });
});
