// A hidden runner's picture of a network camera. Nobody sees it, so where the web view has
// WebCodecs the playlist is read segment by segment and decoded without a media element
// (`segmentReader`), and only the frames the engine looks at are ever drawn. Without
// WebCodecs, or when it cannot decode the camera's video, the playlist plays in the runner's
// video element as the cards play it (`hls`).

import { attachPlaylist, type PlaylistPlayer } from './hls';
import { videoPicture, type Picture } from './frames';
import type { SegmentReader } from './segmentReader';

export interface NetworkPicture {
  /** The picture to look at now, or null while there is none. */
  picture(now: number): Picture | null;
  /** A value that changes whenever `picture` has handed out a new picture. */
  position(): number;
  /**
   * Called every tick: lets a reader take its next step; `stepMs` is the stream time the
   * engine needs between the pictures it looks at.
   */
  wake(now: number, stepMs: number): void;
  /** Stops loading and lets go of every frame. */
  detach(): void;
}

const hasWebCodecs = () => typeof VideoDecoder === 'function' && typeof EncodedVideoChunk === 'function' && typeof VideoFrame === 'function';

/** Starts an element playing; a refused play is ignored. */
export function play(video: HTMLVideoElement): void {
  try {
    const p = video.play();
    if (p && typeof p.catch === 'function') p.catch(() => undefined);
  } catch {
    // A refused play changes nothing: the next tick finds no frame.
  }
}

export function playNetwork(video: HTMLVideoElement, src: string, onError: () => void): NetworkPicture {
  let detached = false;
  let reader: SegmentReader | null = null;
  let player: PlaylistPlayer | null = null;

  const inElement = () => {
    player = attachPlaylist(video, src, onError);
    play(video);
  };

  if (hasWebCodecs()) {
    import('./segmentReader').then(
      ({ readPlaylist }) => {
        if (detached) return;
        reader = readPlaylist(src, {
          failed: () => {
            if (!detached) onError();
          },
          unsupported: () => {
            reader = null;
            if (!detached) inElement();
          },
        });
      },
      () => {
        if (!detached) onError();
      },
    );
  } else {
    inElement();
  }

  // A reader hands out the frame it showed last until a newer one is due: each new one counts.
  let shown: Picture['image'] | null = null;
  let pictures = 0;

  return {
    picture(now) {
      const next = reader ? reader.picture(now) : player ? videoPicture(video) : null;
      if (reader && next && next.image !== shown) {
        shown = next.image;
        pictures += 1;
      }
      return next;
    },
    position: () => (reader ? pictures : video.currentTime),
    wake: (now, stepMs) => reader?.wake(now, stepMs),
    detach() {
      detached = true;
      shown = null;
      reader?.stop();
      reader = null;
      player?.detach();
      player = null;
    },
  };
}
