// The motion probe of a decoded frame, read from its luma plane. Drawing a decoded frame into a
// canvas converts the whole picture to RGB first (in this web view, several milliseconds of
// work and a rendering of the page each time); the probe only needs each of its 64 x 36 cells'
// brightness, which the frame's Y plane holds as it is. Each cell is the mean of the zone's
// pixels that fall in it, given as a grey RGBA pixel, so the probe compares like a drawn one.

import { PROBE_H, PROBE_W } from './frames';
import type { Zone } from './types';

/** Pixel formats whose first plane is 8-bit luma. */
const LUMA_FIRST = new Set(['I420', 'I420A', 'I422', 'I422A', 'I444', 'I444A', 'NV12']);

export interface LumaPlane {
  data: Uint8Array;
  offset: number;
  stride: number;
  width: number;
  height: number;
  /** Whether luma spans 0-255 (else 16-235). */
  fullRange: boolean;
}

/** The 64 x 36 grey RGBA probe of a luma plane. */
export function probeOfLuma(plane: LumaPlane): Uint8ClampedArray {
  const out = new Uint8ClampedArray(PROBE_W * PROBE_H * 4);
  const { data, offset, stride, width, height } = plane;
  const scale = plane.fullRange ? 1 : 255 / 219;
  const black = plane.fullRange ? 0 : 16;
  for (let cy = 0; cy < PROBE_H; cy++) {
    const y0 = Math.floor((cy * height) / PROBE_H);
    const y1 = Math.max(y0 + 1, Math.floor(((cy + 1) * height) / PROBE_H));
    for (let cx = 0; cx < PROBE_W; cx++) {
      const x0 = Math.floor((cx * width) / PROBE_W);
      const x1 = Math.max(x0 + 1, Math.floor(((cx + 1) * width) / PROBE_W));
      let sum = 0;
      for (let y = y0; y < y1; y++) {
        const row = offset + y * stride;
        for (let x = x0; x < x1; x++) sum += data[row + x];
      }
      const v = (sum / ((y1 - y0) * (x1 - x0)) - black) * scale;
      const at = (cy * PROBE_W + cx) * 4;
      out[at] = out[at + 1] = out[at + 2] = v;
      out[at + 3] = 255;
    }
  }
  return out;
}

const even = (n: number) => n - (n % 2);

/**
 * Reads the zone of a frame's luma plane into `buffer` (grown as needed) and answers its
 * probe; null for a frame whose pixels are not 8-bit YUV (the probe is then drawn).
 */
export async function lumaProbe(frame: VideoFrame, zone: Zone, buffer: { bytes: Uint8Array }): Promise<Uint8ClampedArray | null> {
  if (!frame.format || !LUMA_FIRST.has(frame.format)) return null;
  const visible = frame.visibleRect;
  if (!visible) return null;
  // Chroma planes are halved: a rectangle of even edges copies cleanly.
  const x = even(Math.floor(visible.x + zone.x * visible.width));
  const y = even(Math.floor(visible.y + zone.y * visible.height));
  const width = Math.max(2, even(Math.min(visible.x + visible.width - x, Math.round(zone.w * visible.width))));
  const height = Math.max(2, even(Math.min(visible.y + visible.height - y, Math.round(zone.h * visible.height))));
  const rect = { x, y, width, height };
  const size = frame.allocationSize({ rect });
  if (buffer.bytes.length < size) buffer.bytes = new Uint8Array(size);
  const [luma] = await frame.copyTo(buffer.bytes, { rect });
  return probeOfLuma({
    data: buffer.bytes,
    offset: luma.offset,
    stride: luma.stride,
    width,
    height,
    fullRange: frame.colorSpace?.fullRange === true,
  });
}
