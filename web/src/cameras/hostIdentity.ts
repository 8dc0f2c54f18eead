// Who this computer is to the service, and the picture sources it keeps for
// the cameras it hosts. Camera addresses may hold credentials: they stay in
// this computer's storage and are never logged or sent anywhere else.

const HOST_KEY = 'velmora-host-id';
const HOST_RE = /^[a-z0-9-]{8,64}$/;
const DEVICES_KEY = 'velmora-camera-devices';
const ADDRESSES_KEY = 'velmora-camera-addresses';

function newHostId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return 'desktop-' + [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function hostIdentity(): { hostId: string; hostName: string } {
  let hostId: string;
  try {
    const stored = localStorage.getItem(HOST_KEY);
    if (stored !== null && HOST_RE.test(stored)) {
      hostId = stored;
    } else {
      hostId = newHostId();
      localStorage.setItem(HOST_KEY, hostId);
    }
  } catch {
    hostId = 'desktop-ephemeral';
  }
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  const os = ua.includes('Mac OS X') ? 'Mac' : ua.includes('Windows') ? 'Windows' : 'Linux';
  return { hostId, hostName: `Velmora for ${os}` };
}

function readMap(key: string): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? '');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function readEntry(key: string, cameraId: string): string | undefined {
  const v = readMap(key)[cameraId];
  return typeof v === 'string' && v ? v : undefined;
}

function writeEntry(key: string, cameraId: string, value: string | undefined): void {
  try {
    const map = readMap(key);
    if (value) map[cameraId] = value;
    else delete map[cameraId];
    localStorage.setItem(key, JSON.stringify(map));
  } catch {
    // Not kept; the camera opens the default webcam next time.
  }
}

export const savedDeviceId = (cameraId: string) => readEntry(DEVICES_KEY, cameraId);
export const saveDeviceId = (cameraId: string, deviceId?: string) => writeEntry(DEVICES_KEY, cameraId, deviceId);
export const savedCameraAddress = (cameraId: string) => readEntry(ADDRESSES_KEY, cameraId);
export const saveCameraAddress = (cameraId: string, address?: string) =>
  writeEntry(ADDRESSES_KEY, cameraId, address);

/** The device label a network camera is created with; it marks the camera as one. */
export const NETWORK_DEVICE_LABEL = 'Network camera';

/** The example a form for an RTSP address shows. */
export const RTSP_EXAMPLE = 'rtsp://admin:password@192.168.1.64:554/Streaming/Channels/101';

/** Whether a camera is watched through an RTSP address rather than a webcam. */
export function isNetworkCamera(camera: { id: string; deviceLabel?: string | null }): boolean {
  return camera.deviceLabel === NETWORK_DEVICE_LABEL || savedCameraAddress(camera.id) !== undefined;
}
