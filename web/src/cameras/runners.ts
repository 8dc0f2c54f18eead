// The camera host engine: one runner per enabled camera that this computer
// hosts. A runner opens the camera's picture (webcam, or a network camera's
// playlist), looks at it every 500 ms, sends frames worth sending to the
// service, hands the alerts that come back on, reports a heartbeat every
// minute and reopens a lost picture after 30 seconds.
//
// Every callback that can arrive late first checks that its runner is still
// the one the map holds for its camera, so a restarted camera is never
// touched by its predecessor.
//
// Opening a webcam is `cameraDevices`; the status the runners publish for the screens is
// `runnerStatus`; a network camera's picture is `networkPicture`.

import { apiFetch, rtspStart, rtspStop } from '../bridge/nativeBridge';
import { servicePath } from '../bridge/servicePath';
import { workflowOf } from './workflows';
import { hostIdentity, savedCameraAddress, savedDeviceId } from './hostIdentity';
import { backgroundTicker, type Ticker } from './ticker';
import { play, playNetwork, type NetworkPicture } from './networkPicture';
import { captureFrame, videoPicture, zoneMotion, type Picture } from './frames';
import { showStream } from './streamRelease';
import { deviceCameraError, networkCameraError, openDeviceCamera, stopTracks } from './cameraDevices';
import { forgetRunnerStatus, publishRunner, type FrameSummary, type RunnerState } from './runnerStatus';
import type { Alert, Camera } from './types';

export interface Runner {
  camera: Camera;
  kind: 'device' | 'network';
  netUrl: string | null;
  status: RunnerState;
  error: string | null;
  stream: MediaStream | null;
  videoSrc: string | null;
  last: FrameSummary | null;
  video: HTMLVideoElement;
  canvas: HTMLCanvasElement;
  probe: HTMLCanvasElement;
  prev: Uint8ClampedArray | null;
  ticker: Ticker | null;
  heartbeat: ReturnType<typeof setInterval> | null;
  reopen: ReturnType<typeof setTimeout> | null;
  busy: boolean;
  failures: number;
  nextAt: number;
  movedSinceSend: boolean;
  lastActive: boolean;
  player: NetworkPicture | null;
  /** Where a network picture last advanced: its position and when that was seen. */
  shownTime: number;
  advancedAt: number;
  /** The network picture's position when its last frame was sent; null before the first. */
  sentTime: number | null;
}

export const TICK_MS = 500;
export const HEARTBEAT_MS = 60_000;
export const REOPEN_MS = 30_000;
/** Seconds between frames at least. */
export const MIN_FRAME_INTERVAL_S = 2;
/**
 * A network picture that has not advanced for this long counts as interrupted; once it has
 * shown a picture, already after two frame intervals when those are shorter.
 */
export const STALL_MS = 15_000;

export const TEXT = {
  disconnected: 'The camera was disconnected. Reconnecting…',
  interrupted: "The camera's stream was interrupted. Reconnecting…",
  stopped: 'This camera stopped.',
  analyseFailed: "Couldn't analyse the camera. Retrying…",
  unreachable: "Couldn't reach Velmora. Retrying…",
};

// ---------------------------------------------------------------------------
// What the engine needs from the page, replaceable in tests.

function makeVideo(): HTMLVideoElement {
  const v = document.createElement('video');
  v.muted = true;
  v.playsInline = true;
  v.autoplay = true;
  v.crossOrigin = 'anonymous';
  return v;
}

export const engineEnv = {
  createVideo: makeVideo,
  createCanvas: (): HTMLCanvasElement => document.createElement('canvas'),
  ticker: backgroundTicker,
  openDevice: (deviceId?: string): Promise<MediaStream> => openDeviceCamera(deviceId),
  playNetwork,
};

// ---------------------------------------------------------------------------
// Opening pictures

function isStream(v: unknown): v is MediaStream {
  return Boolean(v) && typeof (v as MediaStream).getTracks === 'function';
}

// ---------------------------------------------------------------------------
// Runners

export const cameraRunners = new Map<string, Runner>();

/** Where the alerts of a reading go (`notify`: the camera's desktop notifications are on). The
 *  alert pipeline sits above the cameras, so the frame connects it (`slots/CameraHost`). */
export type AlertSink = (alert: Alert, notify: boolean) => void;
let alertSink: AlertSink = () => undefined;

export function setAlertSink(sink: AlertSink): void {
  alertSink = sink;
}

const isCurrent = (runner: Runner) => cameraRunners.get(runner.camera.id) === runner;

export function hasRunner(cameraId: string): boolean {
  return cameraRunners.has(cameraId);
}

function hasPicture(runner: Runner): boolean {
  return runner.kind === 'device' ? runner.stream !== null : runner.videoSrc !== null;
}

function attachDevice(runner: Runner, stream: MediaStream): void {
  runner.player?.detach();
  runner.player = null;
  runner.kind = 'device';
  runner.stream = stream;
  runner.videoSrc = null;
  runner.video.onerror = null;
  showStream(runner.video, stream);
  play(runner.video);
  runner.status = 'watching';
  runner.error = null;
  for (const track of stream.getVideoTracks()) {
    track.addEventListener('ended', () => {
      if (!isCurrent(runner) || runner.stream !== stream) return;
      runner.status = 'error';
      runner.error = TEXT.disconnected;
      runner.stream = null;
      publishRunner(runner);
      scheduleReopen(runner);
    });
  }
  publishRunner(runner);
}

function attachNetwork(runner: Runner, src: string): void {
  runner.player?.detach();
  runner.kind = 'network';
  runner.stream = null;
  runner.videoSrc = src;
  runner.video.srcObject = null;
  runner.shownTime = -1;
  runner.advancedAt = Date.now();
  runner.sentTime = null;
  const player = engineEnv.playNetwork(runner.video, src, () => {
    if (isCurrent(runner) && runner.player === player) interrupt(runner);
  });
  runner.player = player;
  runner.status = 'watching';
  runner.error = null;
  publishRunner(runner);
}

/** The network picture is lost: drop it and reopen later. */
function interrupt(runner: Runner): void {
  runner.player?.detach();
  runner.player = null;
  runner.status = 'error';
  runner.error = TEXT.interrupted;
  runner.videoSrc = null;
  publishRunner(runner);
  scheduleReopen(runner);
}

/**
 * A picture that arrived for a runner that is no longer current: its tracks
 * stop (no camera light left on). A network session is stopped only when no
 * other runner has taken the camera over, since the newer runner's session
 * carries the same camera id.
 */
function discardLate(runner: Runner, stream: MediaStream | null): void {
  stopTracks(stream);
  if (runner.kind === 'network' && !cameraRunners.has(runner.camera.id)) void rtspStop(runner.camera.id);
}

async function openPicture(runner: Runner, given: MediaStream | null): Promise<boolean> {
  if (runner.kind === 'network' && runner.netUrl) {
    const src = await rtspStart(runner.camera.id, runner.netUrl);
    if (!isCurrent(runner)) {
      discardLate(runner, null);
      return false;
    }
    attachNetwork(runner, src);
    return true;
  }
  const stream = given ?? (await engineEnv.openDevice(savedDeviceId(runner.camera.id)));
  if (!isCurrent(runner)) {
    if (!given) discardLate(runner, stream);
    return false;
  }
  attachDevice(runner, stream);
  return true;
}

function openError(runner: Runner, error: unknown): string {
  return runner.kind === 'network' ? networkCameraError(error) : deviceCameraError(error);
}

function startTimers(runner: Runner, beatNow: boolean): void {
  if (!runner.ticker) runner.ticker = engineEnv.ticker(TICK_MS, () => void tickRunner(runner));
  if (runner.heartbeat === null) runner.heartbeat = setInterval(() => void sendHeartbeat(runner), HEARTBEAT_MS);
  if (beatNow) void sendHeartbeat(runner);
}

export function scheduleReopen(runner: Runner): void {
  if (runner.reopen !== null) clearTimeout(runner.reopen);
  runner.reopen = setTimeout(() => {
    runner.reopen = null;
    if (!isCurrent(runner)) return;
    void (async () => {
      try {
        if (!(await openPicture(runner, null))) return;
        startTimers(runner, false);
      } catch (err) {
        if (!isCurrent(runner)) return;
        runner.error = openError(runner, err);
        publishRunner(runner);
        scheduleReopen(runner);
      }
    })();
  }, REOPEN_MS);
}

export type RunnerSource = MediaStream | { kind: 'network'; url: string };

export async function startRunner(camera: Camera, source?: RunnerSource): Promise<string | null> {
  stopRunner(camera.id, false);
  let kind: Runner['kind'] = 'device';
  let netUrl: string | null = null;
  let given: MediaStream | null = null;
  if (source && !isStream(source) && source.kind === 'network') {
    kind = 'network';
    netUrl = source.url;
  } else if (isStream(source)) {
    given = source;
  } else {
    const saved = savedCameraAddress(camera.id);
    if (saved) {
      kind = 'network';
      netUrl = saved;
    }
  }
  const runner: Runner = {
    camera,
    kind,
    netUrl,
    status: 'starting',
    error: null,
    stream: null,
    videoSrc: null,
    last: null,
    video: engineEnv.createVideo(),
    canvas: engineEnv.createCanvas(),
    probe: engineEnv.createCanvas(),
    prev: null,
    ticker: null,
    heartbeat: null,
    reopen: null,
    busy: false,
    failures: 0,
    nextAt: 0,
    movedSinceSend: true,
    lastActive: false,
    player: null,
    shownTime: -1,
    advancedAt: 0,
    sentTime: null,
  };
  cameraRunners.set(camera.id, runner);
  publishRunner(runner);
  try {
    if (!(await openPicture(runner, given))) return null;
  } catch (err) {
    const text = openError(runner, err);
    if (isCurrent(runner)) {
      runner.status = 'error';
      runner.error = text;
      publishRunner(runner);
      scheduleReopen(runner);
    }
    return text;
  }
  startTimers(runner, true);
  return null;
}

export function stopRunner(cameraId: string, publish = true): void {
  const runner = cameraRunners.get(cameraId);
  if (runner) {
    cameraRunners.delete(cameraId);
    runner.ticker?.stop();
    runner.ticker = null;
    if (runner.heartbeat !== null) clearInterval(runner.heartbeat);
    runner.heartbeat = null;
    if (runner.reopen !== null) clearTimeout(runner.reopen);
    runner.reopen = null;
    runner.player?.detach();
    runner.player = null;
    runner.video.onerror = null;
    // The element empties before the tracks stop.
    stopTracks(runner.stream);
    runner.video.srcObject = null;
    runner.video.removeAttribute('src');
    if (runner.kind === 'network') void rtspStop(cameraId);
  }
  forgetRunnerStatus(cameraId, publish);
}

export function refreshRunnerCamera(camera: Camera): void {
  const runner = cameraRunners.get(camera.id);
  if (!runner) return;
  runner.camera = camera;
  runner.prev = null;
}

/** Cameras whose picture a wizard is still to hand over: the re-match starts no runner for them. */
const reserved = new Set<string>();

export function reserveRunner(cameraId: string, reserve: boolean): void {
  if (reserve) reserved.add(cameraId);
  else reserved.delete(cameraId);
}

export function syncRunners(cameras: readonly Camera[]): void {
  const { hostId } = hostIdentity();
  for (const camera of cameras) {
    if (camera.hostId !== hostId || !camera.enabled) {
      if (cameraRunners.has(camera.id)) stopRunner(camera.id);
    } else if (cameraRunners.has(camera.id)) {
      refreshRunnerCamera(camera);
    } else if (!reserved.has(camera.id)) {
      void startRunner(camera);
    }
  }
}

// ---------------------------------------------------------------------------
// Frames

/** Seconds between frames: the camera's own interval or its workflow's, at least 2. */
export function frameInterval(camera: Camera): number {
  const own = Number(camera.config?.intervalSec);
  const base = Number.isFinite(own) && own > 0 ? own : (workflowOf(camera.workflow)?.defaults.intervalSec ?? 10);
  return Math.max(MIN_FRAME_INTERVAL_S, base);
}

/** Seconds to wait after `failures` failed frame requests in a row: 5, 10, 20, 40, then 60. */
export function backoffSeconds(failures: number): number {
  return Math.min(60, 5 * 2 ** Math.min(4, Math.max(0, failures - 1)));
}

type FrameBody = { summary?: FrameSummary; alerts?: unknown; error?: unknown; code?: unknown } | null;

/**
 * Notes whether a network picture has advanced (`picture`: the one it shows now); one that
 * stopped counts as interrupted, after two frame intervals once it has shown a picture.
 */
function checkStall(runner: Runner, picture: Picture | null, now: number): boolean {
  if (runner.kind !== 'network' || runner.videoSrc === null) return false;
  const t = runner.player?.position() ?? runner.video.currentTime;
  if (t !== runner.shownTime) {
    runner.shownTime = t;
    runner.advancedAt = now;
    return false;
  }
  const limit = picture ? Math.min(STALL_MS, 2 * frameInterval(runner.camera) * 1000) : STALL_MS;
  if (now - runner.advancedAt < limit) return false;
  interrupt(runner);
  return true;
}

export async function tickRunner(runner: Runner): Promise<void> {
  if (!isCurrent(runner) || (runner.status !== 'watching' && runner.status !== 'error') || !hasPicture(runner)) return;
  const tickAt = Date.now();
  const workflow = workflowOf(runner.camera.workflow);
  const gated = workflow?.motionGated ?? false;
  // A motion probe needs a new picture every tick; frames alone, one every two seconds at most.
  runner.player?.wake(tickAt, gated ? TICK_MS : MIN_FRAME_INTERVAL_S * 1000);
  // One picture per tick: the probe and the frame sent look at the same one.
  const picture = runner.player ? runner.player.picture(tickAt) : videoPicture(runner.video);
  if (checkStall(runner, picture, tickAt)) return;
  if (gated) {
    const moved = await zoneMotion(runner, picture);
    if (!isCurrent(runner)) return;
    if (moved) runner.movedSinceSend = true;
  }
  if (runner.busy || Date.now() < runner.nextAt) return;
  if (gated && !runner.movedSinceSend && !runner.lastActive) return;
  // A network picture is sent once: one that has not advanced since is no news to the service.
  if (runner.kind === 'network' && runner.sentTime === runner.shownTime) return;
  const image = captureFrame(runner, picture);
  if (!image) return;
  if (runner.kind === 'network') runner.sentTime = runner.shownTime;

  runner.busy = true;
  runner.movedSinceSend = false;
  const interval = frameInterval(runner.camera) * 1000;
  const id = runner.camera.id;
  let status = 0;
  let body: FrameBody = null;
  let answered = true;
  try {
    const res = await apiFetch(servicePath`/api/cameras/${id}/frames`, {
      method: 'POST',
      body: JSON.stringify({ image, hostId: hostIdentity().hostId }),
    });
    status = res.status;
    try {
      body = (await res.json()) as FrameBody;
    } catch {
      body = null;
    }
  } catch {
    answered = false;
  }
  runner.busy = false;
  // An answer for a runner that was stopped or replaced meanwhile changes nothing.
  if (!isCurrent(runner)) return;

  const now = Date.now();
  const serviceError = typeof body?.error === 'string' && body.error ? body.error : null;
  if (!answered) {
    runner.failures += 1;
    runner.status = 'error';
    runner.error = TEXT.unreachable;
    runner.nextAt = now + backoffSeconds(runner.failures) * 1000;
  } else if (status >= 200 && status < 300 && body?.summary && typeof body.summary === 'object') {
    runner.failures = 0;
    runner.status = 'watching';
    runner.error = null;
    runner.last = body.summary;
    runner.lastActive = body.summary.active === true;
    for (const alert of Array.isArray(body.alerts) ? body.alerts : []) alertSink(alert, runner.camera.notifyDesktop !== false);
    runner.nextAt = now + interval;
  } else if (status === 404 || status === 401 || (status === 409 && body?.code !== 'too_fast')) {
    runner.error = serviceError ?? TEXT.stopped;
    stopRunner(id);
  } else if (status === 429) {
    runner.nextAt = now + Math.max(interval, 3000);
  } else {
    runner.failures += 1;
    runner.status = 'error';
    runner.error = serviceError ?? TEXT.analyseFailed;
    runner.nextAt = now + backoffSeconds(runner.failures) * 1000;
  }
  publishRunner(runner);
}

export async function sendHeartbeat(runner: Runner): Promise<void> {
  if (!isCurrent(runner)) return;
  const id = runner.camera.id;
  const payload: Record<string, unknown> = {
    hostId: hostIdentity().hostId,
    status: hasPicture(runner) ? 'online' : 'error',
  };
  if (runner.error) payload.detail = runner.error;
  try {
    const res = await apiFetch(servicePath`/api/cameras/${id}/heartbeat`, {
      method: 'POST',
      body: JSON.stringify(payload),
    });
    // 401: the session is gone, and a runner without a picture never meets it in a frame answer.
    if ((res.status === 404 || res.status === 409 || res.status === 401) && isCurrent(runner)) stopRunner(id);
  } catch {
    // The next heartbeat tries again.
  }
}

/** Stops every runner and forgets every status: at the end of a signed-in session (and in tests). */
export function stopAllRunners(): void {
  for (const id of [...cameraRunners.keys()]) stopRunner(id, false);
  forgetRunnerStatus(null);
}
