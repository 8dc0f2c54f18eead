// Every frame of a camera track, read in a worker. A MediaStreamTrackProcessor hands over each
// frame the camera delivers, in order, however late the page is to take it (a video element only
// ever shows the latest one). Web views offer it only in a dedicated worker, to which a copy of
// the track is sent; each frame comes back to the page as it is read.

/** Sends the page every frame of its track, until told to stop; says 'missing' when it cannot. */
const WORKER_SOURCE = `let reader = null;
let track = null;
let stopping = false;
onmessage = async (e) => {
  if (e.data === 'stop') {
    stopping = true;
    try { await reader?.cancel(); } catch {}
    track?.stop();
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
    reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done || stopping) { value?.close(); break; }
      postMessage({ frame: value, at: Date.now() }, [value]);
    }
  } catch {}
  if (!stopping) postMessage('missing');
};`;

/** How long a stopped worker may take to end its copy of the track before it is ended. */
const STOP_GRACE_MS = 2_000;

export interface TrackFrameEvents {
  /** A frame, with the page-clock time (ms) it was read at; the receiver closes it. */
  frame(frame: VideoFrame, at: number): void;
  /** No more frames come from here (none ever, or the reading ended). */
  lost(): void;
}

/** Starts reading `track`'s frames; null where this web view cannot read a track in a worker. */
export function readTrackFrames(track: MediaStreamTrack, events: TrackFrameEvents): { stop(): void } | null {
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
  running.onmessage = (e: MessageEvent<unknown>) => {
    const data = e.data as { frame?: unknown; at?: unknown } | string;
    if (typeof data === 'object' && data !== null && data.frame instanceof VideoFrame) {
      if (stopped) data.frame.close();
      else events.frame(data.frame, typeof data.at === 'number' ? data.at : Date.now());
      return;
    }
    if (!stopped) events.lost();
  };
  running.onerror = () => {
    if (!stopped) events.lost();
  };
  return {
    stop() {
      if (stopped) return;
      stopped = true;
      running.postMessage('stop');
      setTimeout(() => running.terminate(), STOP_GRACE_MS);
      URL.revokeObjectURL(source);
    },
  };
}
