import { afterEach, describe, expect, it, vi } from 'vitest';
import { cameraLabel, deviceName, liveCameraError, pickRecorderMime } from './camera';

describe('camera names', () => {
  it.each([
    ['FaceTime HD Camera (05ac:8514)', 'FaceTime HD Camera'],
    ['USB Capture  (1B3F:2247)  ', 'USB Capture'],
    ['Cam (05ac:8514) front', 'Cam (05ac:8514) front'],
    ['Cam (05ac-8514)', 'Cam (05ac-8514)'],
    ['Cam (5ac:8514)', 'Cam (5ac:8514)'],
    ['(05ac:8514)', 'Camera'],
    ['   ', 'Camera'],
    ['', 'Camera'],
    [undefined, 'Camera'],
  ])('the feed calls %j %j', (label, name) => {
    expect(cameraLabel(label)).toBe(name);
  });

  it('lists an unlabelled device by its place', () => {
    expect([deviceName({ label: 'Desk cam' }, 0), deviceName({ label: '' }, 1)]).toEqual(['Desk cam', 'Camera 2']);
  });
});

describe('opening a camera', () => {
  it.each([
    ['NotAllowedError', /^Camera access is blocked\. Allow it for Velmora/],
    ['SecurityError', /^Camera access is blocked\./],
    ['NotFoundError', /^No camera found\. Connect a webcam or capture device and try again\.$/],
    ['OverconstrainedError', /^No camera found\./],
    ['NotReadableError', /^The camera is in use by another app\. Close it there and try again\.$/],
    ['AbortError', /^Couldn't open the camera\. Try again\.$/],
  ])('%s is explained', (name, sentence) => {
    expect(liveCameraError(Object.assign(new Error('x'), { name }))).toMatch(sentence);
  });

  it('explains a failure that is not an error object', () => {
    expect(liveCameraError(null)).toBe("Couldn't open the camera. Try again.");
  });
});

describe('recording format', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [['video/webm', 'video/mp4', 'video/webm;codecs=vp8'], 'video/mp4'],
    [['video/webm;codecs=vp8', 'video/webm'], 'video/webm;codecs=vp8'],
    [[], null],
  ])('with %j supported, records %j', (supported, mime) => {
    vi.stubGlobal('MediaRecorder', { isTypeSupported: (m: string) => (supported as string[]).includes(m) });
    expect(pickRecorderMime()).toBe(mime);
  });
});
