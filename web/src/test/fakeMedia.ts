// The camera engine tests' stand-ins for a picture: canvases whose probe reads `scene.pixels`,
// a video element that always has a frame, and streams whose tracks note when they stop.

import { PROBE_H, PROBE_W } from '../cameras/frames';

// A fake picture: every probe reads `scene.pixels`; every video has a frame.

export const scene = { pixels: new Uint8ClampedArray(PROBE_W * PROBE_H * 4) };

/** Repaints the first `share` of the probe's pixels white (the rest black). */
export function paint(share: number): void {
  const pixels = new Uint8ClampedArray(PROBE_W * PROBE_H * 4);
  const lit = Math.round(PROBE_W * PROBE_H * share);
  for (let i = 0; i < lit * 4; i++) pixels[i] = 255;
  scene.pixels = pixels;
}

export function fakeCanvas() {
  return {
    width: 0,
    height: 0,
    getContext: () => ({ drawImage() {}, getImageData: () => ({ data: scene.pixels }) }),
    toDataURL: () => 'data:image/jpeg;base64,AAAA',
  } as unknown as HTMLCanvasElement;
}

// An element that says `emptied` when it lets go of its stream, and notes it in `mediaLog`.
export const mediaLog: string[] = [];
export function fakeVideo() {
  let shown: unknown = null;
  const v = Object.assign(new EventTarget(), {
    readyState: 4,
    videoWidth: 1280,
    videoHeight: 720,
    currentTime: 0,
    onerror: null,
    play: () => Promise.resolve(),
    removeAttribute() {},
    load() {},
  });
  Object.defineProperty(v, 'srcObject', {
    get: () => shown,
    set(next: unknown) {
      if (shown && next !== shown) {
        mediaLog.push('video emptied');
        queueMicrotask(() => v.dispatchEvent(new Event('emptied')));
      }
      shown = next;
    },
  });
  return v as unknown as HTMLVideoElement;
}

class FakeTrack extends EventTarget {
  stopped = false;
  stop() {
    this.stopped = true;
    mediaLog.push('track stopped');
  }
}

export function fakeStream() {
  const track = new FakeTrack();
  const stream = { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream;
  return { stream, track };
}
