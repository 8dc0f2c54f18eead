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
import { SETTLE_MS } from './streamRelease';
import type { Camera } from './types';
import { fakeCanvas, fakeStream, fakeVideo, mediaLog, paint } from '../test/fakeMedia';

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
    mediaLog.length = 0;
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
