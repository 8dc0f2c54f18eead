// Every frame of a camera track, read in a worker. A MediaStreamTrackProcessor hands over each
// frame the camera delivers, in order, however late the page is to take it (a video element only
// ever shows the latest one). Web views offer it only in a dedicated worker, to which a copy of
// the track is sent; each frame comes back to the page as it is read.

/**
 * Frames the processor holds while the worker is late to read them (a second of a 30 fps
 * camera); by default it keeps only the newest, and a worker kept from its turn by a busy
 * machine would miss the rest.
 */
const FRAMES_HELD = 30;

/**
 * Frames sent to the page and not yet taken by it. While the page is late, the worker reads no
 * further and the processor holds the rest (its oldest let go beyond FRAMES_HELD), so a stalled
 * page never has more than this many frames waiting for it.
 */
const FRAMES_SENT = 8;

/**
 * Sends the page every frame of its track until told to stop: 'ready' first, or 'missing'. The
 * page answers 'taken' for each frame it took. On 'stop' the worker ends its copy of the track
 * first (that ends the reading too, however far along it is), says 'stopped' and closes itself.
 */
const WORKER_SOURCE = `let reader = null;
let track = null;
let stopping = false;
let sent = 0;
let wake = null;
const nudge = () => { wake?.(); wake = null; };
onmessage = async (e) => {
  if (e.data === 'taken') {
    sent -= 1;
    nudge();
    return;
  }
  if (e.data === 'stop') {
    stopping = true;
    track?.stop();
    nudge();
    reader?.cancel().catch(() => {});
    postMessage('stopped');
    close();
    return;
  }
  track = e.data.track;
  if (typeof MediaStreamTrackProcessor !== 'function') {
    track.stop();
    postMessage('missing');
    return;
  }
  try {
    reader = new MediaStreamTrackProcessor({ track, maxBufferSize: ${FRAMES_HELD} }).readable.getReader();
    postMessage('ready');
    for (;;) {
      while (sent >= ${FRAMES_SENT} && !stopping) await new Promise((resolve) => (wake = resolve));
      if (stopping) break;
      const { value, done } = await reader.read();
      if (done || stopping) { value?.close(); break; }
      sent += 1;
      postMessage({ frame: value, at: Date.now() }, [value]);
    }
  } catch {}
  if (stopping) return;
  track.stop();
  postMessage('missing');
};`;

/** How long a stopped worker may take to say it ended its copy of the track before it is ended. */
const STOP_GRACE_MS = 2_000;

export interface TrackFrameEvents {
  /** A frame, with the page-clock time (ms) it was read at; the receiver closes it. */
  frame(frame: VideoFrame, at: number): void;
  /** No more frames come from here (none ever, or the reading ended). */
  lost(): void;
}

export interface TrackFrames {
  /** True once the worker reads the track, false when it cannot. */
  ready: Promise<boolean>;
  stop(): void;
}

/** Starts reading `track`'s frames; null where this web view cannot read a track in a worker. */
export function readTrackFrames(track: MediaStreamTrack, events: TrackFrameEvents): TrackFrames | null {
  let url: string | null = null;
  let worker: Worker | null = null;
  let copy: MediaStreamTrack | null = null;
  try {
    url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
    worker = new Worker(url);
    copy = track.clone();
    worker.postMessage({ track: copy }, [copy as unknown as Transferable]);
  } catch {
    // Where a track cannot be sent to a worker, the copy is still here.
    copy?.stop();
    worker?.terminate();
    if (url) URL.revokeObjectURL(url);
    return null;
  }
  const running = worker;
  const source = url;
  let stopped = false;
  let grace: ReturnType<typeof setTimeout> | null = null;
  /** Ends the worker: at once once it said it let go of its copy, else after the grace. */
  const end = () => {
    if (grace !== null) clearTimeout(grace);
    grace = null;
    running.terminate();
  };
  let answer: (reads: boolean) => void = () => undefined;
  const ready = new Promise<boolean>((resolve) => (answer = resolve));
  running.onmessage = (e: MessageEvent<unknown>) => {
    const data = e.data as { frame?: unknown; at?: unknown } | string;
    if (typeof data === 'object' && data !== null && data.frame instanceof VideoFrame) {
      if (stopped) {
        data.frame.close();
        return;
      }
      events.frame(data.frame, typeof data.at === 'number' ? data.at : Date.now());
      running.postMessage('taken');
      return;
    }
    if (data === 'stopped') {
      end();
      return;
    }
    answer(data === 'ready');
    if (data !== 'ready' && !stopped) events.lost();
  };
  running.onerror = () => {
    answer(false);
    if (!stopped) events.lost();
  };
  return {
    ready,
    stop() {
      answer(false);
      if (stopped) return;
      stopped = true;
      running.postMessage('stop');
      grace = setTimeout(end, STOP_GRACE_MS);
      URL.revokeObjectURL(source);
    },
  };
}
