// Showing a webcam's stream in video elements and letting go of it. WebKitGTK's web process
// deadlocks when a stream's tracks stop while an element still plays them, or when an element
// is emptied while its pipeline is still starting: the page's thread, changing the pipeline,
// waits for a pad that a streaming thread holds, while that streaming thread waits for the
// page's thread to paint its frame. So every element that shows a stream does it through
// `showStream`, and `releaseStream` lets each of them settle (a first frame, or an error),
// empties it, waits until it has said so (`emptied`) and stops the tracks only in a later task,
// when no element plays them any more.

/** How long an element that is starting to play is given to settle before it is emptied (ms). */
export const START_WAIT_MS = 3000;
const HAVE_CURRENT_DATA = 2;
/** How long an element may take to empty before the tracks stop anyway (ms). */
export const EMPTY_WAIT_MS = 1500;
/** The pause after the elements emptied, before the tracks stop (ms). */
export const SETTLE_MS = 250;

const shownBy = new Map<MediaStream, Set<HTMLVideoElement>>();
/** Elements still emptying of a stream they showed. */
const emptying = new Map<MediaStream, Set<Promise<void>>>();
/** Streams on their way out: showing one again does nothing. */
const released = new WeakSet<MediaStream>();

function forget(video: HTMLVideoElement, stream: MediaStream): void {
  const holders = shownBy.get(stream);
  holders?.delete(video);
  if (holders && !holders.size) shownBy.delete(stream);
}

/**
 * Resolves once the element's picture has settled: it shows a frame (or failed), or it was not
 * starting at all. An element whose pipeline is still starting is not emptied under it.
 */
function settled(video: HTMLVideoElement): Promise<void> {
  if (video.readyState >= HAVE_CURRENT_DATA || video.error || !video.srcObject) return Promise.resolve();
  return new Promise((resolve) => {
    const events = ['loadeddata', 'playing', 'error', 'emptied'];
    const done = () => {
      for (const e of events) video.removeEventListener(e, done);
      clearTimeout(timer);
      resolve();
    };
    for (const e of events) video.addEventListener(e, done);
    const timer = setTimeout(done, START_WAIT_MS);
  });
}

/** Empties the element of `stream`; resolves once it has emptied (or after a while). */
async function empty(video: HTMLVideoElement, stream: MediaStream): Promise<void> {
  await settled(video);
  // Shown something else meanwhile: that stays.
  if (video.srcObject !== stream) return;
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const done = () => {
      video.removeEventListener('emptied', done);
      if (timer !== null) clearTimeout(timer);
      resolve();
    };
    const holding = video.srcObject !== null;
    if (holding) video.addEventListener('emptied', done);
    video.srcObject = null;
    if (holding) timer = setTimeout(done, EMPTY_WAIT_MS);
    else resolve();
  });
}

function emptyOf(video: HTMLVideoElement, stream: MediaStream): Promise<void> {
  let pending = emptying.get(stream);
  if (!pending) emptying.set(stream, (pending = new Set()));
  const done = empty(video, stream);
  pending.add(done);
  void done.then(() => {
    pending.delete(done);
    if (!pending.size && emptying.get(stream) === pending) emptying.delete(stream);
  });
  return done;
}

/** Shows `stream` in `video`; `hideStream` (or the stream's release) takes it away again. */
export function showStream(video: HTMLVideoElement, stream: MediaStream): void {
  if (released.has(stream)) return;
  const before = video.srcObject as MediaStream | null;
  if (before && before !== stream) forget(video, before);
  let holders = shownBy.get(stream);
  if (!holders) shownBy.set(stream, (holders = new Set()));
  holders.add(video);
  if (video.srcObject !== stream) video.srcObject = stream;
}

/** Takes `stream` out of `video` (nothing when the element shows something else by now). */
export function hideStream(video: HTMLVideoElement, stream: MediaStream): void {
  forget(video, stream);
  if (video.srcObject === stream) void emptyOf(video, stream);
}

/**
 * Lets go of a stream: every element showing it is emptied, and its tracks stop once they all
 * have. Resolves when the tracks have stopped.
 */
export async function releaseStream(stream: MediaStream | null | undefined): Promise<void> {
  if (!stream || released.has(stream)) return;
  released.add(stream);
  const holders = [...(shownBy.get(stream) ?? [])];
  shownBy.delete(stream);
  const emptied = holders.filter((v) => v.srcObject === stream).map((v) => emptyOf(v, stream));
  await Promise.all([...emptied, ...(emptying.get(stream) ?? [])]);
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  for (const t of stream.getTracks()) {
    try {
      t.stop();
    } catch {
      // Already ended.
    }
  }
}

/** Elements that show `stream` now (for tests). */
export function holdersOf(stream: MediaStream): number {
  return shownBy.get(stream)?.size ?? 0;
}
