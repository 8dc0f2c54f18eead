// The camera side of a live feed: what the web view can record, opening a
// camera of this computer, its devices, and the sentences of its failures.

import { listCameras } from '../cameras/cameraDevices';

/** Recording formats in the order they are tried; MP4 first, where the view can make it. */
export const RECORDER_MIMES = [
  'video/mp4;codecs=avc1',
  'video/mp4',
  'video/webm;codecs=vp9',
  'video/webm;codecs=vp8',
  'video/webm',
];

export const CANT_RECORD = "This browser can't record video. Try Chrome, Edge or Safari.";

function recorderSupports(mime: string): boolean {
  try {
    return typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(mime);
  } catch {
    return false;
  }
}

/** The first recording format the view supports, or null. */
export function pickRecorderMime(): string | null {
  return RECORDER_MIMES.find(recorderSupports) ?? null;
}

/** The given camera (exactly, when given) at about 1280 x 720, with sound only when asked. */
export function openLiveCamera(deviceId?: string, audio = false): Promise<MediaStream> {
  const size = { width: { ideal: 1280 }, height: { ideal: 720 } };
  return navigator.mediaDevices.getUserMedia({
    audio,
    video: deviceId ? { ...size, deviceId: { exact: deviceId } } : size,
  });
}

/** The cameras of this computer (the camera host lists them the same way). */
export const listLiveCameras = listCameras;

export function liveCameraError(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') {
    return 'Camera access is blocked. Allow it for Velmora (browser site settings, or System Settings → Privacy & Security → Camera for the Mac app), then try again.';
  }
  if (name === 'NotFoundError' || name === 'OverconstrainedError') {
    return 'No camera found. Connect a webcam or capture device and try again.';
  }
  if (name === 'NotReadableError') return 'The camera is in use by another app. Close it there and try again.';
  return "Couldn't open the camera. Try again.";
}

// USB cameras often end their label with their vendor and product ids, "(05ac:8514)".
const USB_ID = /\s*\([0-9a-f]{4}:[0-9a-f]{4}\)\s*$/i;

/** A device label as the feed names the camera: without a trailing USB id, "Camera" when empty. */
export function cameraLabel(label: string | null | undefined): string {
  return (label ?? '').replace(USB_ID, '').trim() || 'Camera';
}

/** How the device list names a camera: its label, or "Camera {n}" (1-based) when it has none. */
export function deviceName(device: Pick<MediaDeviceInfo, 'label'>, index: number): string {
  return device.label || `Camera ${index + 1}`;
}

// Every element showing a camera (the dialog's preview, the feed's picture, the recorder's and
// the motion probe's elements) lets go of it as the cameras page does.
export { stopTracks } from '../cameras/cameraDevices';
