// Opening a camera's picture for the engine, the wizard and the camera panel: a webcam of this
// computer (its list, its errors in the user's words), and letting a stream go again.

import { releaseStream } from './streamRelease';

export function openDeviceCamera(deviceId?: string): Promise<MediaStream> {
  // At most 1280 x 720 is asked for: WebKitGTK's web process crashed (in memcpy, copying a frame
  // to paint it or to draw it into a canvas) with a 1920 x 1080 webcam while network cameras
  // played through Media Source beside it; at 1280 x 720 the cameras stress run shows none.
  const size = { width: { ideal: 1280 }, height: { ideal: 720 } };
  return navigator.mediaDevices.getUserMedia({
    audio: false,
    video: deviceId ? { ...size, deviceId: { exact: deviceId } } : size,
  });
}

export async function listCameras(): Promise<MediaDeviceInfo[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices.filter((d) => d.kind === 'videoinput');
}

export function deviceCameraError(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError')
    return 'Camera access is blocked. Allow it in your browser or system settings.';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return "This camera isn't connected to this computer.";
  if (name === 'NotReadableError') return 'The camera is in use by another app.';
  return "Couldn't open the camera.";
}

export function networkCameraError(error: unknown): string {
  if (typeof error === 'string' && error.trim()) return error;
  if (error instanceof Error && error.message.trim()) return error.message;
  return "Couldn't connect to the camera. Check the address and try again.";
}

/**
 * Lets go of a stream: the elements showing it empty first and its tracks stop in a later task
 * (see `releaseStream`), so no camera light is left on and no element plays a stopped track.
 */
export function stopTracks(stream: MediaStream | null | undefined): void {
  void releaseStream(stream);
}
