// Letting go of a media element's player. An element taken off the page keeps its media
// pipeline, and every thread of it, for as long as the element lives, which for one with a
// source can be the rest of the run: each closed video panel or clip would leave one behind.
// Emptying the element ends its pipeline, but never while that pipeline changes state: a seek
// under way lands first ('seeked'), a playing element is paused and its 'pause' awaited, and
// the source is taken away in a task of its own after that.

/** The part of a media element the release uses. */
export interface ReleasableMedia {
  readonly paused: boolean;
  readonly seeking: boolean;
  pause(): void;
  load(): void;
  getAttribute(name: string): string | null;
  removeAttribute(name: string): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

// An event that never comes holds the release no longer than this.
export const SETTLE_MS = 2000;

const releasing = new WeakSet<ReleasableMedia>();

/** Pauses `media` and empties it once it is still; asking again while that runs does nothing. */
export function releaseMedia(media: ReleasableMedia, later: (task: () => void) => void = (t) => setTimeout(t, 0)): void {
  const source = media.getAttribute('src');
  if (releasing.has(media) || source === null) return;
  releasing.add(media);

  // Runs `then` in a later task once one of `types` has come (or after SETTLE_MS).
  const after = (types: string[], then: () => void) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      for (const type of types) media.removeEventListener(type, go);
      later(then);
    };
    for (const type of types) media.addEventListener(type, go);
    const timer = setTimeout(go, SETTLE_MS);
  };
  const empty = () => {
    // Played again meanwhile (a start asked for before the release): paused once more first.
    if (!media.paused) return stop();
    releasing.delete(media);
    // A source set meanwhile belongs to a new use of the element.
    if (media.getAttribute('src') !== source) return;
    media.removeAttribute('src');
    media.load();
  };
  function stop() {
    if (media.paused) return later(empty);
    media.pause();
    after(['pause', 'emptied', 'error'], empty);
  }
  if (media.seeking) after(['seeked', 'emptied', 'error'], stop);
  else stop();
}

/** A ref for a media element of its own: once the element leaves the page, its player goes. */
export function releasedWhenGone(media: HTMLMediaElement | null): (() => void) | undefined {
  if (!media) return;
  return () => releaseMedia(media);
}
