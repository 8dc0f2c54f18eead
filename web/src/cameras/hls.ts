// Plays a camera playlist in a video element. WebKitGTK has no HLS of its
// own, so hls.js feeds the element through Media Source where there is one;
// elsewhere the element is given the playlist itself. Frames are read back
// into canvases, so the element always asks for the picture anonymously.

import Hls from 'hls.js';

export interface PlaylistPlayer {
  /** Stops loading and empties the element. */
  detach(): void;
}

export function attachPlaylist(video: HTMLVideoElement, src: string, onError: () => void): PlaylistPlayer {
  video.crossOrigin = 'anonymous';
  video.srcObject = null;
  if (Hls.isSupported()) {
    const hls = new Hls({
      // A live camera: stay near the newest segment and keep little behind.
      liveSyncDurationCount: 2,
      backBufferLength: 10,
    });
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (data.fatal) onError();
    });
    hls.loadSource(src);
    hls.attachMedia(video);
    return {
      detach() {
        hls.destroy();
        video.removeAttribute('src');
        video.load();
      },
    };
  }
  video.onerror = () => onError();
  video.src = src;
  return {
    detach() {
      video.onerror = null;
      video.removeAttribute('src');
      video.load();
    },
  };
}
