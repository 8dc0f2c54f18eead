import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, LOOPBACK, reply, type MockNative } from '../test/mockNative';
import { alertsStore, resetAlerts } from '../alerts/alerts';
import { getToasts, resetToasts } from '../alerts/toasts';
// The frame's wiring of the runners' alerts into the alert pipeline.
import '../slots/CameraHost';
import { hostIdentity, saveCameraAddress, saveDeviceId, savedCameraAddress } from './hostIdentity';
import {
  backoffSeconds,
  cameraRunners,
  engineEnv,
  frameInterval,
  hasRunner,
  stopAllRunners,
  startRunner,
  stopRunner,
  syncRunners,
  tickRunner,
} from './runners';
import { runnerStatusOf } from './runnerStatus';
import { readFileSync } from 'node:fs';
import { backgroundTicker } from './ticker';
import { PROBE_H, PROBE_W, zoneMotion } from './frames';
import { parsePlaylist, segmentsAfter } from './playlist';
import { FramePacer, planUnits } from './pacer';
import { demuxTs } from './tsDemux';
import { probeOfLuma } from './lumaProbe';
import { readPlaylist, type DecoderLike, type ReaderDeps } from './segmentReader';
import { SETTLE_MS } from './streamRelease';
import type { Camera } from './types';

// ---------------------------------------------------------------------------
// A fake picture: every probe reads `scene.pixels`; every video has a frame.

const scene = { pixels: new Uint8ClampedArray(PROBE_W * PROBE_H * 4) };

/** Repaints the first `share` of the probe's pixels white (the rest black). */
function paint(share: number): void {
  const pixels = new Uint8ClampedArray(PROBE_W * PROBE_H * 4);
  const lit = Math.round(PROBE_W * PROBE_H * share);
  for (let i = 0; i < lit * 4; i++) pixels[i] = 255;
  scene.pixels = pixels;
}

function fakeCanvas() {
  return {
    width: 0,
    height: 0,
    getContext: () => ({ drawImage() {}, getImageData: () => ({ data: scene.pixels }) }),
    toDataURL: () => 'data:image/jpeg;base64,AAAA',
  } as unknown as HTMLCanvasElement;
}

// An element that says `emptied` when it lets go of its stream, and notes it in `mediaLog`.
let mediaLog: string[] = [];
function fakeVideo() {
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

function fakeStream() {
  const track = new FakeTrack();
  const stream = { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream;
  return { stream, track };
}

// ---------------------------------------------------------------------------
// Service answers: frames from a queue (a summary by default), heartbeats 200.

let native: MockNative;
let frameAnswers: Array<unknown>;
let heartbeatStatus: number;
const original = { ...engineEnv };
const players: Array<{ src: string; onError: () => void; detached: boolean }> = [];

type ApiArgs = { method: string; path: string; body: string | null };
const apiCalls = () => native.callsOf('api').map((c) => c.args as ApiArgs);
const frameCalls = () => apiCalls().filter((a) => a.path.endsWith('/frames'));
const heartbeats = () =>
  apiCalls()
    .filter((a) => a.path.endsWith('/heartbeat'))
    .map((a) => JSON.parse(a.body ?? '{}'));

const summary = (extra: Record<string, unknown> = {}) => reply(200, { summary: { active: false, ...extra } });

function camera(extra: Partial<Camera> = {}): Camera {
  return {
    id: 'cam-1',
    name: 'Gate',
    workflow: 'ppe',
    config: {},
    zone: null,
    enabled: true,
    status: 'online',
    hostId: hostIdentity().hostId,
    notifyDesktop: true,
    ...extra,
  } as Camera;
}

const runner = (id = 'cam-1') => cameraRunners.get(id)!;
const tick = (id = 'cam-1') => tickRunner(runner(id));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-04T12:00:00Z') });
  localStorage.clear();
  native = installMockNative();
  stopAllRunners();
  resetAlerts();
  resetToasts();
  paint(0);
  frameAnswers = [];
  heartbeatStatus = 200;
  players.length = 0;
  native.handle('api', (args: ApiArgs) => {
    if (args.path.endsWith('/heartbeat')) return reply(heartbeatStatus, {});
    const next = frameAnswers.length ? frameAnswers.shift() : summary();
    if (next instanceof Error) throw next.message;
    return next;
  });
  Object.assign(engineEnv, {
    createVideo: fakeVideo,
    createCanvas: fakeCanvas,
    ticker: () => ({ stop() {} }),
    openDevice: vi.fn(async () => fakeStream().stream),
    playNetwork: (video: HTMLVideoElement, src: string, onError: () => void) => {
      const p = { src, onError, detached: false };
      players.push(p);
      return {
        picture: () => ({ image: video, width: video.videoWidth, height: video.videoHeight }),
        position: () => video.currentTime,
        wake() {},
        detach: () => (p.detached = true),
      };
    },
  });
});

afterEach(() => {
  stopAllRunners();
  Object.assign(engineEnv, original);
  vi.useRealTimers();
});

describe('host identity and saved sources', () => {
  it.each([
    ['desktop-0123abcd', true],
    ['a'.repeat(64), true],
    ['abc-1234', true],
    ['Desktop-0123abcd', false],
    ['abc1234', false],
    ['a'.repeat(65), false],
    ['desktop_0123abcd', false],
  ])('a stored id %j is kept: %s', (stored, kept) => {
    localStorage.setItem('velmora-host-id', stored);
    const { hostId, hostName } = hostIdentity();
    if (kept) expect(hostId).toBe(stored);
    else expect(hostId).toMatch(/^desktop-[0-9a-f]{32}$/);
    expect(localStorage.getItem('velmora-host-id')).toBe(hostId);
    expect(hostName).toBe('Velmora for Linux');
  });

  it('is "desktop-ephemeral" when storage cannot be used, and saved sources then read as absent', () => {
    const storage = globalThis.localStorage;
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    Object.defineProperty(globalThis, 'localStorage', { value: broken, configurable: true });
    try {
      expect(hostIdentity().hostId).toBe('desktop-ephemeral');
      saveCameraAddress('cam-1', 'rtsp://x');
      expect(savedCameraAddress('cam-1')).toBeUndefined();
    } finally {
      Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true });
    }
  });

  it('saves, replaces and removes a camera\'s address; unparsable storage reads as nothing', () => {
    saveCameraAddress('cam-1', 'rtsp://a');
    saveCameraAddress('cam-2', 'rtsp://b');
    saveCameraAddress('cam-1', 'rtsp://c');
    saveCameraAddress('cam-2', '');
    expect(JSON.parse(localStorage.getItem('velmora-camera-addresses')!)).toEqual({ 'cam-1': 'rtsp://c' });
    localStorage.setItem('velmora-camera-addresses', '{not json');
    expect(savedCameraAddress('cam-1')).toBeUndefined();
  });
});

describe('frame timing', () => {
  it.each([
    [{ intervalSec: 1 }, 'ppe', 2],
    [{ intervalSec: 0 }, 'ppe', 10],
    [{}, 'illegal_parking', 30],
    [{ intervalSec: 7 }, 'fall', 7],
    [{}, 'not-a-workflow', 10],
  ])('config %j of %s sends every %i s', (config, workflow, seconds) => {
    expect(frameInterval(camera({ config, workflow }))).toBe(seconds);
  });

  it('backs off 5, 10, 20, 40, then 60 s', () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(backoffSeconds)).toEqual([5, 10, 20, 40, 60, 60, 60]);
  });

  /** Ticks every 500 ms for `ms`; answers the seconds (from the start) of each frame sent. */
  async function runFor(ms: number, id = 'cam-1'): Promise<number[]> {
    const start = Date.now();
    const before = frameCalls().length;
    const at: number[] = [];
    for (let t = 0; t < ms; t += 500) {
      await tick(id);
      if (frameCalls().length > before + at.length) at.push((Date.now() - start) / 1000);
      await vi.advanceTimersByTimeAsync(500);
    }
    return at;
  }

  it('waits 5, 10, 20, 40, 60 and 60 s after failures in a row; a success resets the count', async () => {
    await startRunner(camera(), fakeStream().stream);
    frameAnswers = [
      ...Array.from({ length: 6 }, () => reply(500, {})),
      summary(),
      reply(502, { error: 'The analysis service is busy.' }),
    ];
    const sent = await runFor(260_000);
    const gaps = sent.slice(1).map((t, i) => t - sent[i]);
    expect(gaps.slice(0, 8)).toEqual([5, 10, 20, 40, 60, 60, 10, 5]);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching', error: null });
    expect(runnerStatusOf('cam-1')?.last).toEqual({ active: false });
  });

  it.each([
    ['a refusal without a sentence', reply(500, {}), "Couldn't analyse the camera. Retrying…"],
    ['a refusal with a sentence', reply(503, { error: 'Analysis is paused for maintenance.' }), 'Analysis is paused for maintenance.'],
    ['409 "too_fast"', reply(409, { error: 'Slow down.', code: 'too_fast' }), 'Slow down.'],
    ['no answer at all', new Error('Velmora could not be reached.'), "Couldn't reach Velmora. Retrying…"],
    ['2xx without a summary', reply(200, {}), "Couldn't analyse the camera. Retrying…"],
  ])('%s keeps the runner in error and backs off', async (_label, answer, text) => {
    await startRunner(camera(), fakeStream().stream);
    frameAnswers = [answer];
    await tick();
    expect(hasRunner('cam-1')).toBe(true);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'error', error: text });
    expect(runner().nextAt).toBe(Date.now() + 5_000);
  });

  it.each([
    ['404', reply(404, { error: 'This camera was removed.' }), 'This camera was removed.'],
    ['401', reply(401, {}), 'This camera stopped.'],
    ['409 of another kind', reply(409, { error: 'Another computer watches this camera.', code: 'other_host' }), 'Another computer watches this camera.'],
  ])('%s stops the runner and leaves its sentence in the status', async (_label, answer, text) => {
    await startRunner(camera(), fakeStream().stream);
    frameAnswers = [answer];
    await tick();
    expect(hasRunner('cam-1')).toBe(false);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching', error: text });
  });

  it.each([
    [10, 10_000],
    [2, 3_000],
  ])('429 with a %i s interval waits %i ms, status unchanged', async (intervalSec, wait) => {
    await startRunner(camera({ config: { intervalSec } }), fakeStream().stream);
    frameAnswers = [reply(429, {})];
    await tick();
    expect(runner().nextAt).toBe(Date.now() + wait);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching', error: null });
  });
});

describe('motion gating', () => {
  it('sends at once, then only after motion in the zone, unless the last answer was active', async () => {
    await startRunner(camera({ workflow: 'intrusion', zone: { x: 0, y: 0, w: 0.5, h: 0.5 } }), fakeStream().stream);
    await tick(); // the first probe only sets the baseline, yet the first frame goes out
    expect(frameCalls()).toHaveLength(1);

    // Motion while waiting for the interval is remembered.
    await vi.advanceTimersByTimeAsync(1_000);
    paint(0.011);
    await tick();
    expect(frameCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    await tick();
    expect(frameCalls()).toHaveLength(2);

    // Still, or a change of 1 % of the pixels or less: nothing.
    await vi.advanceTimersByTimeAsync(4_000);
    await tick();
    paint(0.021);
    await tick();
    paint(0.03);
    await vi.advanceTimersByTimeAsync(4_000);
    await tick();
    expect(frameCalls()).toHaveLength(2);
  });

  it('keeps sending at its interval without motion while the service says the scene is active', async () => {
    await startRunner(camera({ workflow: 'fall' }), fakeStream().stream);
    frameAnswers = [summary({ active: true }), summary({ active: true }), summary({ active: false })];
    for (let i = 0; i < 4; i++) {
      await tick();
      await vi.advanceTimersByTimeAsync(3_000);
    }
    expect(frameCalls()).toHaveLength(3);
  });

  it('forgets the motion baseline when the camera record is refreshed', async () => {
    const cam = camera({ workflow: 'intrusion' });
    await startRunner(cam, fakeStream().stream);
    await tick();
    expect(runner().prev).not.toBeNull();
    syncRunners([{ ...cam, zone: { x: 0.5, y: 0.5, w: 0.5, h: 0.5 } }]);
    expect(runner().prev).toBeNull();
    expect(runner().camera.zone).toEqual({ x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
  });
});

describe('frame answers and alerts', () => {
  const alert = (id: string) => ({ id, title: 'No helmet', severity: 'warning', status: 'open', cameraId: 'cam-1', createdAt: '' });

  it('hands the alerts of an answer on, without pop-ups for a camera that does not notify', async () => {
    await startRunner(camera({ notifyDesktop: false }), fakeStream().stream);
    frameAnswers = [reply(200, { summary: { active: true }, alerts: [alert('a1'), alert('a2')] })];
    await tick();
    expect(alertsStore.get().openCount).toBe(2);
    expect(getToasts().toasts).toEqual([]);
    expect(native.callsOf('notify')).toEqual([]);
  });

  it('an answer for a runner stopped meanwhile changes nothing', async () => {
    await startRunner(camera(), fakeStream().stream);
    let release!: (v: unknown) => void;
    native.handle('api', () => new Promise((r) => (release = r)));
    const pending = tick();
    stopRunner('cam-1');
    release(reply(200, { summary: { active: true }, alerts: [alert('late')] }));
    await pending;
    expect(runnerStatusOf('cam-1')).toBeNull();
    expect(alertsStore.get().openCount).toBe(0);
  });

  it('an answer for a runner replaced meanwhile leaves the new runner alone', async () => {
    await startRunner(camera(), fakeStream().stream);
    const old = runner();
    let release!: (v: unknown) => void;
    native.handle('api', (args: ApiArgs) =>
      args.path.endsWith('/frames') ? new Promise((r) => (release = r)) : reply(200, {}),
    );
    const pending = tickRunner(old);
    await startRunner(camera(), fakeStream().stream);
    release(reply(404, {}));
    await pending;
    expect(hasRunner('cam-1')).toBe(true);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching', error: null });
  });
});

describe('runner life', () => {
  it('syncRunners starts hosted cameras, stops moved or disabled ones and leaves missing ones alone', async () => {
    const here = hostIdentity().hostId;
    const list = [
      camera({ id: 'a' }),
      camera({ id: 'b' }),
      camera({ id: 'c' }),
      camera({ id: 'd', hostId: 'desktop-elsewhere' }),
    ];
    syncRunners(list);
    await vi.advanceTimersByTimeAsync(0);
    expect([...cameraRunners.keys()].sort()).toEqual(['a', 'b', 'c']);
    // With nothing saved, each opened the default webcam.
    expect(vi.mocked(engineEnv.openDevice).mock.calls).toEqual([[undefined], [undefined], [undefined]]);

    syncRunners([camera({ id: 'a', hostId: 'desktop-elsewhere' }), camera({ id: 'b', enabled: false, hostId: here })]);
    expect([...cameraRunners.keys()]).toEqual(['c']);
  });

  it('opens the saved device, or the saved network address before any device', async () => {
    saveDeviceId('cam-1', 'usb-cam');
    await startRunner(camera());
    expect(vi.mocked(engineEnv.openDevice).mock.calls).toEqual([['usb-cam']]);
    native.handle('rtsp_start', () => 'velmora-rtsp://localhost/cam-1/stream.m3u8');
    saveCameraAddress('cam-1', 'rtsp://user:pw@10.0.0.5/live');
    await startRunner(camera());
    expect(native.callsOf('rtsp_start').map((c) => c.args)).toEqual([{ cameraId: 'cam-1', url: 'rtsp://user:pw@10.0.0.5/live' }]);
    expect(runnerStatusOf('cam-1')?.videoSrc).toBe(`${LOOPBACK}/velmora-rtsp/cam-1/stream.m3u8`);
    // The previous device runner's tracks went with it.
    expect(runner().kind).toBe('network');
  });

  it('a picture that fails to open sends no heartbeat and retries every 30 s until it opens', async () => {
    const open = vi.mocked(engineEnv.openDevice);
    open.mockRejectedValueOnce(Object.assign(new Error('no'), { name: 'NotAllowedError' }));
    open.mockRejectedValueOnce(Object.assign(new Error('busy'), { name: 'NotReadableError' }));
    expect(await startRunner(camera())).toBe('Camera access is blocked. Allow it in your browser or system settings.');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(open).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(open).toHaveBeenCalledTimes(2);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'error', error: 'The camera is in use by another app.' });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(open).toHaveBeenCalledTimes(3);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching', error: null });
    expect(heartbeats()).toEqual([]); // no immediate heartbeat after a reopen
    await vi.advanceTimersByTimeAsync(60_000);
    expect(heartbeats()).toEqual([{ hostId: hostIdentity().hostId, status: 'online' }]);
  });

  it('a webcam that goes away keeps its heartbeat, reports the error and reopens after 30 s', async () => {
    const { stream, track } = fakeStream();
    await startRunner(camera(), stream);
    expect(heartbeats()).toHaveLength(1);
    track.dispatchEvent(new Event('ended'));
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'error', error: 'The camera was disconnected. Reconnecting…', stream: null });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching' });
    track.dispatchEvent(new Event('ended')); // the old stream's track no longer counts
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching' });

    const { stream: s2, track: t2 } = fakeStream();
    vi.mocked(engineEnv.openDevice).mockRejectedValue(Object.assign(new Error(), { name: 'NotFoundError' }));
    await startRunner(camera(), s2);
    t2.dispatchEvent(new Event('ended'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(heartbeats().at(-1)).toEqual({
      hostId: hostIdentity().hostId,
      status: 'error',
      detail: "This camera isn't connected to this computer.",
    });
  });

  it.each([404, 409, 401])('a heartbeat answered %i stops the runner', async (status) => {
    heartbeatStatus = status;
    await startRunner(camera(), fakeStream().stream);
    await vi.advanceTimersByTimeAsync(0);
    expect(hasRunner('cam-1')).toBe(false);
  });

  it('stopping a webcam runner empties its element before the tracks stop, in a later task', async () => {
    const { stream } = fakeStream();
    await startRunner(camera(), stream);
    mediaLog = [];
    stopRunner('cam-1');
    expect(mediaLog).toEqual(['video emptied']);
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(mediaLog).toEqual(['video emptied', 'track stopped']);
  });

  it('a webcam that opens after its runner was stopped is closed', async () => {
    const late = fakeStream();
    let give!: (s: MediaStream) => void;
    vi.mocked(engineEnv.openDevice).mockImplementationOnce(() => new Promise((r) => (give = r)));
    const started = startRunner(camera());
    stopRunner('cam-1');
    give(late.stream);
    expect(await started).toBeNull();
    await vi.advanceTimersByTimeAsync(SETTLE_MS);
    expect(late.track.stopped).toBe(true);
    expect(heartbeats()).toEqual([]);
  });

  it('a network camera that connects after its runner was stopped is stopped; one taken over is not', async () => {
    const answers: Array<(v: string) => void> = [];
    native.handle('rtsp_start', () => new Promise((r) => answers.push(r)));
    const address = { kind: 'network' as const, url: 'rtsp://10.0.0.5/live' };

    const first = startRunner(camera(), address);
    stopRunner('cam-1');
    expect(native.callsOf('rtsp_stop')).toHaveLength(1);
    answers[0]('velmora-rtsp://localhost/cam-1/stream.m3u8');
    await first;
    expect(native.callsOf('rtsp_stop')).toHaveLength(2);

    const replaced = startRunner(camera(), address);
    const current = startRunner(camera(), address);
    expect(native.callsOf('rtsp_stop')).toHaveLength(3);
    answers[1]('velmora-rtsp://localhost/cam-1/stream.m3u8');
    await replaced;
    expect(native.callsOf('rtsp_stop')).toHaveLength(3);
    answers[2]('velmora-rtsp://localhost/cam-1/stream.m3u8');
    expect(await current).toBeNull();
    expect(runnerStatusOf('cam-1')).toMatchObject({ status: 'watching' });
    expect(players.map((p) => p.src)).toEqual([`${LOOPBACK}/velmora-rtsp/cam-1/stream.m3u8`]);
  });

  it('a network picture that stops advancing for 15 s, or fails to play, is reopened', async () => {
    const src = 'velmora-rtsp://localhost/cam-1/stream.m3u8';
    native.handle('rtsp_start', () => src);
    await startRunner(camera(), { kind: 'network', url: 'rtsp://10.0.0.5/live' });
    const video = runner().video as { currentTime: number };
    for (let i = 0; i < 40; i++) {
      video.currentTime += 0.5;
      await tick();
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(runnerStatusOf('cam-1')?.status).toBe('watching');
    for (let i = 0; i < 31; i++) {
      await tick();
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(runnerStatusOf('cam-1')).toMatchObject({
      status: 'error',
      error: "The camera's stream was interrupted. Reconnecting…",
      videoSrc: null,
    });
    expect(players[0].detached).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.callsOf('rtsp_start')).toHaveLength(2);
    expect(runnerStatusOf('cam-1')?.status).toBe('watching');

    players[1].onError();
    expect(runnerStatusOf('cam-1')?.error).toBe("The camera's stream was interrupted. Reconnecting…");
    players[0].onError(); // an old player's error changes nothing more
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.callsOf('rtsp_start')).toHaveLength(3);
  });

  it.each([
    ['the shell\'s sentence', 'Enter an rtsp:// (or rtsps://) address.', 'Enter an rtsp:// (or rtsps://) address.'],
    ['a blank text', '  ', "Couldn't connect to the camera. Check the address and try again."],
    ['an error object', new Error('The desktop shell is not available.'), 'The desktop shell is not available.'],
  ])('a network camera that fails to connect shows %s', async (_label, thrown, text) => {
    native.handle('rtsp_start', () => {
      throw thrown;
    });
    expect(await startRunner(camera(), { kind: 'network', url: 'http://x' })).toBe(text);
  });
});

describe('backgroundTicker', () => {
  it('falls back to a page interval when no worker can be made, and stops', () => {
    const calls = vi.fn();
    const ticker = backgroundTicker(500, calls);
    vi.advanceTimersByTime(1_500);
    expect(calls).toHaveBeenCalledTimes(3);
    ticker.stop();
    vi.advanceTimersByTime(1_500);
    expect(calls).toHaveBeenCalledTimes(3);
  });

  it('ticks from its worker, takes over with a page interval once when the worker fails, and cleans up', () => {
    const made: Array<{ onmessage?: () => void; onerror?: () => void; terminated: boolean; posted: unknown[] }> = [];
    class FakeWorker {
      onmessage?: () => void;
      onerror?: () => void;
      terminated = false;
      posted: unknown[] = [];
      constructor() {
        made.push(this);
      }
      postMessage(m: unknown) {
        this.posted.push(m);
      }
      terminate() {
        this.terminated = true;
      }
    }
    const revoke = vi.fn();
    vi.stubGlobal('Worker', FakeWorker);
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:ticker');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(revoke);
    try {
      const calls = vi.fn();
      const ticker = backgroundTicker(500, calls);
      made[0].onmessage?.();
      expect(calls).toHaveBeenCalledTimes(1);
      made[0].onerror?.();
      made[0].onerror?.();
      expect(made[0].terminated).toBe(true);
      vi.advanceTimersByTime(1_000);
      expect(calls).toHaveBeenCalledTimes(3);
      ticker.stop();
      vi.advanceTimersByTime(1_000);
      expect(calls).toHaveBeenCalledTimes(3);
      expect(revoke).toHaveBeenCalledWith('blob:ticker');
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });
});

// ---------------------------------------------------------------------------
// A network camera's playlist read without a media element

const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

/** A rolling playlist as ffmpeg writes it: `count` one-second segments from `first` on. */
function playlistText(first: number, count: number): string {
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:1', `#EXT-X-MEDIA-SEQUENCE:${first}`];
  for (let n = first; n < first + count; n++) lines.push('#EXTINF:1.000000,', `stream${n}.ts`);
  return lines.join('\n') + '\n';
}

describe('network camera playlists and segments', () => {
  it.each([
    ['the first look: only the newest', playlistText(7, 3), -1, [9]],
    ['after the segment read last: every newer one, in order', playlistText(7, 3), 7, [8, 9]],
    ['nothing new', playlistText(7, 3), 9, []],
    ['a gap (segments rolled away unread)', playlistText(12, 3), 9, [12, 13, 14]],
    ['a writer that started over', playlistText(0, 3), 9, [2]],
    ['an empty playlist', playlistText(0, 0), -1, []],
  ])('%s', (_label, text, last, expected) => {
    const playlist = parsePlaylist(text)!;
    expect(segmentsAfter(playlist, last).map((s) => s.seq)).toEqual(expected);
    if (expected.length) expect(segmentsAfter(playlist, last)[0].uri).toBe(`stream${expected[0]}.ts`);
  });

  it('reads durations and the target, and refuses what is no playlist', () => {
    expect(parsePlaylist(playlistText(3, 1))).toEqual({ target: 1, segments: [{ seq: 3, uri: 'stream3.ts', duration: 1 }] });
    expect(parsePlaylist('<html>not found</html>')).toBeNull();
  });

  it('takes an H.264 segment apart into its access units, with key frames and times', () => {
    const video = demuxTs(fixture('h264-two-gops.mpegts'))!;
    // 64 x 36, constrained baseline, level 1.0; ten frames at 25 fps from 1.4 s, a key frame every five.
    expect(video.codec).toBe('avc1.42C00A');
    expect(video.units.map((u) => u.key)).toEqual([true, false, false, false, false, true, false, false, false, false]);
    expect(video.units.map((u) => u.timestamp)).toEqual(Array.from({ length: 10 }, (_, i) => 1_400_000 + i * 40_000));
    for (const u of video.units) expect([...u.data.subarray(0, 3)]).toEqual([0, 0, 0]);
  });

  it('takes a unit the writer marked as a random access point for a key frame without an IDR slice', () => {
    const bytes = fixture('h264-two-gops.mpegts');
    // The second group's IDR slice made an ordinary one: its packet's marking still counts.
    const idr = [];
    for (let i = 0; i + 3 < bytes.length; i++) if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1 && (bytes[i + 3] & 0x1f) === 5) idr.push(i + 3);
    expect(idr).toHaveLength(2);
    bytes[idr[1]] = (bytes[idr[1]] & 0xe0) | 1;
    expect(demuxTs(bytes)!.units.map((u) => u.key).filter(Boolean)).toHaveLength(2);
  });

  it.each([
    ['another codec', fixture('mpeg2.mpegts')],
    ['no transport stream', new TextEncoder().encode('#EXTM3U\n'.repeat(40))],
  ])('finds no H.264 video in %s', (_label, bytes) => {
    expect(demuxTs(bytes)).toBeNull();
  });
});

describe('which frames of a network camera are decoded and kept', () => {
  /** One-second groups of pictures at 25 fps from `from` seconds: a key frame and 24 others. */
  const gop = (from: number) => Array.from({ length: 25 }, (_, i) => ({ timestamp: (from * 1000 + i * 40) * 1000, key: i === 0 }));
  const decodedOf = (plan: { decode: boolean[] }) => plan.decode.filter(Boolean).length;

  it('for a probe every 500 ms: the key frame and one half a second on; nothing after it up to the next key frame', () => {
    const first = planUnits(gop(10), null, 500);
    expect(first.keep).toEqual([10_000_000, 10_480_000]);
    expect(first.decode).toEqual(Array.from({ length: 25 }, (_, i) => i <= 12));
    const second = planUnits(gop(11), first.lastKept, 500);
    expect(second.keep).toEqual([11_000_000, 11_480_000]);
    expect(decodedOf(second)).toBe(13);
  });

  it('for frames alone (two seconds apart): one key frame every other second, nothing else', () => {
    let last: number | null = null;
    const decoded: number[] = [];
    for (let s = 0; s < 4; s++) {
      const plan = planUnits(gop(s), last, 2000);
      last = plan.lastKept;
      decoded.push(decodedOf(plan));
    }
    expect(decoded).toEqual([1, 0, 1, 0]);
  });

  it('decodes every unit when pictures come out of order (B-frames), keeping the same spacing', () => {
    const units = [0, 120, 40, 80, 240, 160, 200, 360, 280, 320, 520, 440, 480].map((ms, i) => ({ timestamp: ms * 1000, key: i === 0 }));
    const plan = planUnits(units, null, 500);
    expect(plan.decode.every(Boolean)).toBe(true);
    expect(plan.keep).toEqual([0, 480_000]);
  });

  it('shows each kept frame at its moment, closes the ones passed over, and starts afresh after a stall', () => {
    const made: Array<{ timestamp: number; closed: boolean; close(): void }> = [];
    const frame = (ms: number) => {
      const f = { timestamp: ms * 1000, closed: false, close: () => void (f.closed = true) };
      made.push(f);
      return f;
    };
    const pacer = new FramePacer(6);
    const t = 1_000_000;
    // A segment's four kept frames arrive at once.
    for (const ms of [10_000, 10_500, 11_000, 11_500]) pacer.offer(frame(ms), t);
    expect(pacer.take(t)).toBe(made[0]);
    expect(pacer.take(t + 499)).toBe(made[0]);
    expect(pacer.take(t + 500)).toBe(made[1]);
    expect(made[0].closed).toBe(true);
    expect(pacer.take(t + 1600)).toBe(made[3]);
    expect(made.map((f) => f.closed)).toEqual([true, true, true, false]);

    // The stream comes back 5 s later than its own time says: its next frame is due at once.
    pacer.offer(frame(12_000), t + 7_000);
    expect(pacer.take(t + 7_000)).toBe(made[4]);

    // Never looked at: no more than six are held.
    for (let i = 0; i < 10; i++) pacer.offer(frame(12_500 + i * 500), t + 7_000);
    expect(made.filter((f) => !f.closed)).toHaveLength(7);
    pacer.clear();
    expect(made.every((f) => f.closed)).toBe(true);
  });

  it('reads the probe of a decoded frame from its luma, as grey pixels the motion rule compares like drawn ones', async () => {
    // A 128 x 72 limited-range plane, black; then its top-left quarter turns white.
    const plane = (lit: boolean) => {
      const data = new Uint8Array(128 * 72).fill(16);
      if (lit) for (let y = 0; y < 36; y++) data.fill(235, y * 128, y * 128 + 64);
      return probeOfLuma({ data, offset: 0, stride: 128, width: 128, height: 72, fullRange: false });
    };
    const dark = plane(false);
    expect([...dark.subarray(0, 4)]).toEqual([0, 0, 0, 255]);
    expect([...plane(true).subarray(0, 4)]).toEqual([255, 255, 255, 255]);

    let next = dark;
    const probed = { canvas: fakeCanvas(), probe: fakeCanvas(), prev: null as Uint8ClampedArray | null, camera: { zone: null } };
    const picture = { image: {} as CanvasImageSource, width: 128, height: 72, probe: async () => next };
    expect(await zoneMotion(probed, picture)).toBe(false); // the baseline
    next = plane(true);
    expect(await zoneMotion(probed, picture)).toBe(true);
    expect(await zoneMotion(probed, picture)).toBe(false);

    // A frame whose planes can't be read here is drawn into the probe instead.
    const unreadable = { ...picture, probe: () => Promise.reject(new DOMException('copyTo', 'NotSupportedError')) };
    probed.prev = null;
    paint(0);
    expect(await zoneMotion(probed, unreadable)).toBe(false);
    paint(0.5);
    expect(await zoneMotion(probed, unreadable)).toBe(true);
  });
});

describe('reading a network camera\'s playlist', () => {
  const SRC = 'http://127.0.0.1:9/tok3n/velmora-rtsp/cam-1/stream.m3u8';

  interface Frame {
    timestamp: number;
    displayWidth: number;
    displayHeight: number;
    closed: boolean;
    close(): void;
  }

  interface Env {
    playlist: string | null;
    fetched: string[];
    decoded: Array<{ seg: string; index: number }>;
    frames: Frame[];
    supported: boolean;
    h264: boolean;
    init: VideoDecoderInit | null;
    closed: boolean;
  }

  /** A camera whose playlist, segments, demuxer and decoder are all stand-ins. */
  function camera() {
    const env: Env = {
      playlist: playlistText(0, 3),
      fetched: [],
      decoded: [],
      frames: [],
      supported: true,
      h264: true,
      init: null,
      closed: false,
    };
    const deps: ReaderDeps = {
      now: () => Date.now(),
      fetch: async (url) => {
        env.fetched.push(url.slice(url.lastIndexOf('/') + 1));
        if (url.endsWith('.m3u8')) {
          if (env.playlist === null) throw new TypeError('Load failed');
          const text = env.playlist;
          return { ok: true, text: async () => text } as Response;
        }
        const name = url.slice(url.lastIndexOf('/') + 1);
        return { ok: true, arrayBuffer: async () => new TextEncoder().encode(name).buffer } as Response;
      },
      demux: (bytes) => {
        if (!env.h264) return null;
        const seg = new TextDecoder().decode(bytes);
        const n = Number(/\d+/.exec(seg)![0]);
        return {
          config: { codec: 'avc1.42C01E' },
          samples: Array.from({ length: 25 }, (_, index) => ({
            type: index === 0 ? ('key' as const) : ('delta' as const),
            timestamp: (n * 1000 + index * 40) * 1000,
            chunk: () => ({ seg, index, timestamp: (n * 1000 + index * 40) * 1000 }) as unknown as EncodedVideoChunk,
          })),
        };
      },
      decodes: async () => env.supported,
      createDecoder: (init) => {
        env.init = init;
        const decoder = {
          state: 'configured',
          decodeQueueSize: 0,
          configure() {},
          decode(chunk: EncodedVideoChunk) {
            const c = chunk as unknown as { seg: string; index: number; timestamp: number };
            env.decoded.push({ seg: c.seg, index: c.index });
            const f: Frame = { timestamp: c.timestamp, displayWidth: 640, displayHeight: 360, closed: false, close: () => void (f.closed = true) };
            env.frames.push(f);
            init.output(f as unknown as VideoFrame);
          },
          close() {
            env.closed = true;
            decoder.state = 'closed';
          },
        };
        return decoder as unknown as DecoderLike;
      },
    };
    const events = { failed: vi.fn(), unsupported: vi.fn() };
    return { env, deps, events };
  }

  const settle = async () => {
    for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
  };
  /** A tick of the runner: `ms` later, a wake-up with the probe's step. */
  async function tickAfter(reader: { wake(now: number, step: number): void }, ms: number) {
    await vi.advanceTimersByTimeAsync(ms);
    reader.wake(Date.now(), 500);
    await settle();
  }

  it('fetches each new segment once, decodes only what its kept frames need and closes every other frame', async () => {
    const { env, deps, events } = camera();
    const reader = readPlaylist(SRC, events, deps);
    await settle();
    // Live from the newest segment on; of its 25 frames, the first 13 decoded and 2 kept.
    expect(env.fetched).toEqual(['stream.m3u8', 'stream2.ts']);
    expect(env.decoded.map((d) => d.index)).toEqual(Array.from({ length: 13 }, (_, i) => i));
    expect(env.frames.filter((f) => !f.closed)).toHaveLength(2);
    expect(reader.picture(Date.now())?.image).toBe(env.frames[0]);

    // Not yet a second on: the playlist is not asked again.
    await tickAfter(reader, 500);
    expect(env.fetched).toHaveLength(2);
    expect(reader.picture(Date.now())?.image).toBe(env.frames[12]);
    expect(env.frames[0].closed).toBe(true);

    // Unchanged playlist: asked again half a second later; then two new segments, each read once.
    await tickAfter(reader, 500);
    await tickAfter(reader, 500);
    env.playlist = playlistText(2, 3);
    await tickAfter(reader, 500);
    expect(env.fetched).toEqual(['stream.m3u8', 'stream2.ts', 'stream.m3u8', 'stream.m3u8', 'stream.m3u8', 'stream3.ts', 'stream4.ts']);
    expect(env.decoded).toHaveLength(39);
    expect(reader.position()).toBe(39);
    expect(env.frames.filter((f) => !f.closed).length).toBeLessThanOrEqual(7);

    reader.stop();
    expect(env.frames.every((f) => f.closed)).toBe(true);
    expect(env.closed).toBe(true);
    expect(events.failed).not.toHaveBeenCalled();
  });

  it.each([
    ['a playlist that fails three times in a row', 'failed', (env: Env): void => void (env.playlist = null)],
    ['a decoder that fails', 'failed', (env: Env): void => env.init!.error(new DOMException('decode', 'EncodingError'))],
    ['a codec this view can not decode', 'unsupported', (env: Env): void => void (env.supported = false)],
    ['a segment without H.264', 'unsupported', (env: Env): void => void (env.h264 = false)],
  ] as const)('%s ends the reader (%s)', async (_label, event, breakIt) => {
    const { env, deps, events } = camera();
    if (event === 'unsupported') breakIt(env);
    const reader = readPlaylist(SRC, events, deps);
    await settle();
    if (event === 'failed') {
      breakIt(env);
      // The reader goes on while it can: a failing playlist is asked again twice more first.
      for (let i = 0; i < 6; i++) await tickAfter(reader, 500);
    }
    expect(events[event]).toHaveBeenCalledTimes(1);
    expect(events[event === 'failed' ? 'unsupported' : 'failed']).not.toHaveBeenCalled();
    expect(reader.picture(Date.now())).toBeNull();
    expect(env.frames.every((f) => f.closed)).toBe(true);
    const asked = env.fetched.length;
    await tickAfter(reader, 2_000);
    expect(env.fetched).toHaveLength(asked);
  });
});
