// Plays a camera playlist in a video element. WebKitGTK has no HLS of its
// own, so hls.js feeds the element through Media Source where there is one;
// elsewhere the element is given the playlist itself. Frames are read back
// into canvases, so the element always asks for the picture anonymously.
// hls.js is a script file of its own, loaded when a playlist is first played.

import type HlsPlayer from 'hls.js';

export interface PlaylistPlayer {
  /** Stops loading and empties the element. */
  detach(): void;
}

export function attachPlaylist(video: HTMLVideoElement, src: string, onError: () => void): PlaylistPlayer {
  video.crossOrigin = 'anonymous';
  video.srcObject = null;
  let detached = false;
  let hls: HlsPlayer | null = null;
  const empty = () => {
    video.onerror = null;
    video.removeAttribute('src');
    video.load();
  };
  import('hls.js').then(
    ({ default: Hls }) => {
      if (detached) return;
      if (!Hls.isSupported()) {
        video.onerror = () => onError();
        video.src = src;
        return;
      }
      // A live camera: stay near the newest segment and keep little behind.
      const player = new Hls({ liveSyncDurationCount: 2, backBufferLength: 10 });
      player.on(Hls.Events.ERROR, (_event, data) => {
        if (data.fatal) onError();
      });
      player.loadSource(src);
      player.attachMedia(video);
      hls = player;
    },
    () => {
      if (!detached) onError();
    },
  );
  return {
    detach() {
      detached = true;
      // The element lets go of its Media Source before hls.js is destroyed: hls.js, finding
      // the source still open, would abort its buffers and end the stream, pushing those into
      // a pipeline that may still be prerolling, and WebKitGTK's web process could hang there
      // (the page's thread waiting on a video sink that waits on the page's thread). Emptied
      // first, the source is closed and hls.js only lets go.
      video.pause();
      empty();
      hls?.destroy();
      hls = null;
    },
  };
}
