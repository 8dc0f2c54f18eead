// Letting go of a media element's player. An element taken off the page keeps its media
// pipeline, and every thread of it, for as long as the element lives, which for one with a
// source can be the rest of the run: each closed video panel or clip would leave one behind.
//
// The element is emptied (its source removed, then load()), which ends its pipeline at once,
// in a task of its own and never while a seek runs: a seek under way lands first ('seeked').
// It is not paused first. Taking a playing pipeline to paused waits for the frame the video
// sink is handing to the main thread to draw, which a busy machine can turn into a deadlock of
// the web process (the main thread waits for the sink, the sink for the main thread); ending
// the pipeline releases that frame first.

/** The part of a media element the release uses. */
export interface ReleasableMedia {
  readonly seeking: boolean;
  load(): void;
  getAttribute(name: string): string | null;
  removeAttribute(name: string): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

// A 'seeked' that never comes holds the release no longer than this.
export const SETTLE_MS = 2000;

const releasing = new WeakSet<ReleasableMedia>();

/** Empties `media` in a later task once no seek runs; asking again meanwhile does nothing. */
export function releaseMedia(media: ReleasableMedia, later: (task: () => void) => void = (t) => setTimeout(t, 0)): void {
  const source = media.getAttribute('src');
  if (releasing.has(media) || source === null) return;
  releasing.add(media);

  const empty = () => {
    releasing.delete(media);
    // A source set meanwhile belongs to a new use of the element.
    if (media.getAttribute('src') !== source) return;
    media.removeAttribute('src');
    media.load();
  };
  if (!media.seeking) return later(empty);
  const types = ['seeked', 'emptied', 'error'];
  let done = false;
  const landed = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    for (const type of types) media.removeEventListener(type, landed);
    later(empty);
  };
  for (const type of types) media.addEventListener(type, landed);
  const timer = setTimeout(landed, SETTLE_MS);
}
