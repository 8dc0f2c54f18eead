// Reads a local video's length and a thumbnail without uploading anything.

import { assetUrl, localVideoUrl } from '../bridge/nativeBridge';
import type { PickedFile } from '../bridge/types';

export interface VideoProbe {
  durationSec: number | null;
  thumbnail: string | null;
}

export const PROBE_TIMEOUT_MS = 6_000;
export const THUMB_WIDTH = 320;

function finite(n: number): number | null {
  return Number.isFinite(n) ? n : null;
}

function drawThumbnail(video: HTMLVideoElement): string | null {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = THUMB_WIDTH;
    canvas.height = Math.max(1, Math.round((THUMB_WIDTH * video.videoHeight) / Math.max(1, video.videoWidth)));
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', 0.7);
  } catch {
    return null;
  }
}

export function probeVideo(file: PickedFile): Promise<VideoProbe> {
  let url: string;
  try {
    url = assetUrl(file);
  } catch {
    return Promise.resolve({ durationSec: null, thumbnail: null });
  }
  return probeVideoUrl(url);
}

function probeVideoUrl(url: string): Promise<VideoProbe> {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    let settled = false;
    const finish = (result: VideoProbe) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      video.onloadedmetadata = null;
      video.onseeked = null;
      video.onerror = null;
      // Let go of the file, so the element holds no reader open after it is dropped.
      video.removeAttribute('src');
      video.load();
      resolve(result);
    };
    const timer = setTimeout(
      () => finish({ durationSec: finite(video.duration), thumbnail: null }),
      PROBE_TIMEOUT_MS,
    );
    video.muted = true;
    video.preload = 'metadata';
    // The asset answers allow any origin, so a frame drawn from it leaves the canvas readable.
    video.crossOrigin = 'anonymous';
    video.onerror = () => finish({ durationSec: null, thumbnail: null });
    video.onloadedmetadata = () => {
      const duration = finite(video.duration);
      video.onseeked = () => finish({ durationSec: duration, thumbnail: drawThumbnail(video) });
      video.currentTime = duration === null ? 0 : Math.min(1, duration / 2);
    };
    video.src = url;
  });
}

// The frames of uploaded videos drawn from their copies on this computer, by video id, for
// the messages of uploads from an earlier run. One is drawn at a time.
const frames = new Map<string, Promise<string | null>>();
let lastFrame: Promise<unknown> = Promise.resolve();

/** The frame of a video uploaded from this computer, from its local copy; null without one. */
export function localVideoFrame(videoId: string): Promise<string | null> {
  let frame = frames.get(videoId);
  if (!frame) {
    const url = localVideoUrl(videoId);
    if (!url) return Promise.resolve(null);
    frame = lastFrame.then(() => probeVideoUrl(url)).then((p) => p.thumbnail);
    lastFrame = frame;
    frames.set(videoId, frame);
  }
  return frame;
}
