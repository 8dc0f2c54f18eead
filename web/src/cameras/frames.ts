// Reading a runner's picture: the small motion probe of its zone and the
// JPEG frame sent to the service.

import type { Zone } from './types';

export const PROBE_W = 64;
export const PROBE_H = 36;
const LUMA_STEP = 24;
const MOTION_SHARE = 0.01;
const MAX_FRAME_WIDTH = 1920;
const JPEG_QUALITY = 0.82;

/** A picture to draw from: a video element's current frame, or a decoded frame. */
export interface Picture {
  image: CanvasImageSource;
  width: number;
  height: number;
  /**
   * The zone's probe (64 x 36 RGBA, grey) read from the picture's own luma, where it can be
   * (a decoded frame): null when it can't, and the probe is then drawn.
   */
  probe?: (zone: Zone) => Promise<Uint8ClampedArray | null>;
}

interface Pictured {
  canvas: HTMLCanvasElement;
  probe: HTMLCanvasElement;
  prev: Uint8ClampedArray | null;
  camera: { zone: Zone | null };
}

/** The element's current frame; null before it has one. */
export function videoPicture(v: HTMLVideoElement): Picture | null {
  return v.readyState >= 2 && v.videoWidth > 0 ? { image: v, width: v.videoWidth, height: v.videoHeight } : null;
}

/** How many pixels' luma moved by more than 24 between two RGBA pictures of the same size. */
export function changedPixels(prev: ArrayLike<number>, next: ArrayLike<number>): number {
  let count = 0;
  for (let i = 0; i + 2 < next.length; i += 4) {
    const a = 0.3 * prev[i] + 0.59 * prev[i + 1] + 0.11 * prev[i + 2];
    const b = 0.3 * next[i] + 0.59 * next[i + 1] + 0.11 * next[i + 2];
    if (Math.abs(a - b) > LUMA_STEP) count += 1;
  }
  return count;
}

/** The zone's part of the picture scaled into the 64 x 36 probe surface, as RGBA pixels. */
function drawnProbe(r: Pictured, picture: Picture, zone: Zone): Uint8ClampedArray | null {
  r.probe.width = PROBE_W;
  r.probe.height = PROBE_H;
  const ctx = r.probe.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  const w = picture.width;
  const h = picture.height;
  ctx.drawImage(picture.image, zone.x * w, zone.y * h, zone.w * w, zone.h * h, 0, 0, PROBE_W, PROBE_H);
  return ctx.getImageData(0, 0, PROBE_W, PROBE_H).data;
}

/** Whether the watched zone changed since the previous probe. */
export async function zoneMotion(r: Pictured, picture: Picture | null): Promise<boolean> {
  if (!picture || picture.width <= 0) return false;
  const zone = r.camera.zone ?? { x: 0, y: 0, w: 1, h: 1 };
  let pixels: Uint8ClampedArray | null | undefined;
  try {
    pixels = await picture.probe?.(zone);
  } catch {
    pixels = null; // the frame can't be read that way here: it is drawn
  }
  if (!pixels) {
    try {
      pixels = drawnProbe(r, picture, zone);
    } catch {
      return false; // a frame closed meanwhile (its runner stopped): no probe this time
    }
    if (!pixels) return true;
  }
  const prev = r.prev;
  r.prev = new Uint8ClampedArray(pixels);
  if (!prev) return false;
  return changedPixels(prev, pixels) / (PROBE_W * PROBE_H) > MOTION_SHARE;
}

/** The whole picture as a JPEG data address, at most 1920 pixels wide; null without a frame. */
export function captureFrame(r: Pictured, picture: Picture | null): string | null {
  if (!picture || picture.width <= 0) return null;
  const scale = Math.min(1, MAX_FRAME_WIDTH / picture.width);
  const width = Math.round(picture.width * scale);
  const height = Math.round(picture.height * scale);
  r.canvas.width = width;
  r.canvas.height = height;
  const ctx = r.canvas.getContext('2d');
  if (!ctx) return null;
  try {
    ctx.drawImage(picture.image, 0, 0, width, height);
  } catch {
    return null; // a frame closed meanwhile
  }
  return r.canvas.toDataURL('image/jpeg', JPEG_QUALITY);
}
