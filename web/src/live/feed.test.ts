import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, serveRoutes, type MockNative, type Route } from '../test/mockNative';
import { resetTelemetry } from '../telemetry/telemetry';
import { chatsStore } from '../chats/chatsStore';
import { getChatState, initEmptyChat, resetChatStates, setAccountSummary, setNeedBalanceHandler } from '../chats/chatState';
import { forgetAllSyncs, stopAllSyncs } from '../chats/messageSync';
import { stopAllWatches } from '../chats/indexing';
import { activeLiveMessages, messageKey } from '../chats/running';
import { SETTLE_MS } from '../cameras/streamRelease';
import { fakeCanvas, fakeVideo } from '../test/fakeMedia';
import type { LiveContent } from './feed';
import { liveFeedNow, resetLiveFeed, startLiveFeed, stopActiveLive, TEXT } from './feed';
import { endLiveForSignOut, SIGN_OUT_GRACE_MS, SIGN_OUT_SEND_MS } from './feedEnd';

// A recorder that hands over 600 bytes a second while it records, and its
// last slice and "stop" just after it is stopped (unless told to hold them).
class FakeRecorder extends EventTarget {
  static made: FakeRecorder[] = [];
  static bytesPerSlice = 600;
  /** What `requestData` hands over (a recorder that keeps its slices still has its header). */
  static bytesWhenAsked = 0;
  static holdStop = false;
  static onMade: (() => void) | null = null;
  static isTypeSupported = (mime: string) => mime.startsWith('video/webm');
  state: RecordingState = 'inactive';
  readonly mimeType: string;
  /** Times the feed called `stop` (rather than the recorder ending with its tracks). */
  stopCalls = 0;
  private slices: ReturnType<typeof setInterval> | undefined;
  private readonly tracks: MediaStreamTrack[];
  private readonly tracksStopped = () => this.end();
  constructor(stream: MediaStream, options: MediaRecorderOptions) {
    super();
    this.mimeType = options.mimeType ?? '';
    FakeRecorder.made.push(this);
    FakeRecorder.onMade?.();
    // Like a real recorder, it ends by itself when its tracks stop; once ended it lets go of
    // them (a feed records piece after piece from the same tracks).
    this.tracks = stream.getTracks();
    for (const t of this.tracks) t.addEventListener('stopped', this.tracksStopped);
  }
  start() {
    this.state = 'recording';
    this.slices = setInterval(() => this.slice(), 1000);
  }
  stop() {
    this.stopCalls += 1;
    this.end();
  }
  private end() {
    for (const t of this.tracks) t.removeEventListener('stopped', this.tracksStopped);
    if (this.state === 'inactive') return;
    clearInterval(this.slices);
    this.state = 'inactive';
    if (!FakeRecorder.holdStop) queueMicrotask(() => this.finish());
  }
  requestData() {
    this.slice(FakeRecorder.bytesWhenAsked);
  }
  finish() {
    this.slice();
    this.dispatchEvent(new Event('stop'));
  }
  slice(bytes = FakeRecorder.bytesPerSlice) {
    const data = new Blob([new Uint8Array(bytes)], { type: this.mimeType });
    this.dispatchEvent(Object.assign(new Event('dataavailable'), { data }));
  }
}

function fakeStream() {
  const track = Object.assign(new EventTarget(), {
    stopped: false,
    stop: () => {
      track.stopped = true;
      track.dispatchEvent(new Event('stopped'));
    },
  });
  return { track, stream: { getTracks: () => [track], getVideoTracks: () => [track], getAudioTracks: () => [] } as unknown as MediaStream };
}

let native: MockNative;
let routes: Record<string, Route>;
let videos = 0;
const T0 = Date.parse('2026-03-04T12:00:00Z');
const iso = (ms: number) => new Date(ms).toISOString();

const live = (): LiveContent => {
  const c = getChatState('c1').messages[0].content;
  if (c.type !== 'live') throw new Error('not a live message');
  return c;
};
const saved = () => native.callsOf('save_segment');
/** The camera stops once every element showing it has emptied, in a later task. */
const released = () => vi.advanceTimersByTimeAsync(SETTLE_MS);
const registered = () =>
  native
    .callsOf('api')
    .map((c) => c.args as { method: string; path: string; body: string })
    .filter((c) => c.path === '/api/dashboard-chats/c1/live')
    .map((c) => JSON.parse(c.body));

async function start(segmentSec = 60) {
  const cam = fakeStream();
  expect(await startLiveFeed('c1', cam.stream, { camera: 'Desk', segmentSec, motionOnly: false })).toBeNull();
  return cam;
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  FakeRecorder.made = [];
  FakeRecorder.bytesPerSlice = 600;
  FakeRecorder.bytesWhenAsked = 0;
  FakeRecorder.holdStop = false;
  FakeRecorder.onMade = null;
  resetTelemetry();
  resetChatStates();
  forgetAllSyncs();
  chatsStore.reset();
  setAccountSummary(null);
  resetLiveFeed();
  activeLiveMessages.clear();
  native = installMockNative();
  videos = 0;
  routes = {
    'POST /api/dashboard-chats/c1/index': { status: 200, body: { indexId: 'i1' } },
    'POST /api/upload/presign': { status: 200, body: { presignedUrl: 'https://b.s3.test/k', storageKey: 'k' } },
    'POST /api/dashboard-chats/c1/live': () => ({ status: 200, body: JSON.stringify({ video: { id: `v${++videos}` } }) }),
    // The indexing watch that each sent piece starts is not what these tests look at.
    'GET /api/dashboard-chats/c1/status': { status: 404 },
  };
  serveRoutes(native, routes);
  native.handle('save_segment', (bytes: Uint8Array, options) => ({
    id: `f${saved().length}`,
    name: `live-${Date.now()}-abcdef.${options?.headers?.['x-ext']}`,
    size: bytes.length,
    type: 'video/webm',
    lastModified: 0,
    path: '/cache/live/x.webm',
  }));
  initEmptyChat('c1');
});

afterEach(() => {
  stopActiveLive();
  stopAllWatches();
  stopAllSyncs();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('a running feed', () => {
  it('keeps the newest 120 pieces in its message while `sent` counts every piece', async () => {
    await start(60);
    for (let i = 0; i < 121; i++) await vi.advanceTimersByTimeAsync(60_000);
    const c = live();
    expect(c.sent).toBe(121);
    expect(c.segments).toHaveLength(120);
    // The first piece (started at T0) left the window; the second is now the oldest.
    expect(c.segments[0].startedAt).toBe(iso(T0 + 60_000));
    expect(c.segments.at(-1)).toEqual({ startedAt: iso(T0 + 120 * 60_000), durationSec: 60, state: 'indexing', videoId: 'v121' });
    expect(registered().map((b) => b.durationSec)).toEqual(Array(121).fill(60));
    expect(saved().every((c) => c.options?.headers?.['x-ext'] === 'webm')).toBe(true);
  });
});

describe('stopping', () => {
  it('drops a tail piece shorter than 2 s', async () => {
    const cam = await start(60);
    await vi.advanceTimersByTimeAsync(61_500);
    stopActiveLive();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saved()).toHaveLength(1);
    expect(live()).toMatchObject({ state: 'stopped', endedAt: iso(T0 + 61_500), sent: 1 });
    expect(live().segments.map((s) => s.durationSec)).toEqual([60]);
    await released();
    expect(cam.track.stopped).toBe(true);
    expect(liveFeedNow()).toBeNull();
    expect(activeLiveMessages.has(messageKey('c1', 0))).toBe(false);
  });

  it('keeps the message active until the piece that ends with the stop is sent', async () => {
    await start(60);
    await vi.advanceTimersByTimeAsync(90_000);
    FakeRecorder.holdStop = true;
    stopActiveLive();
    // Every upload queued so far is done, but the recorder has not handed over its last piece.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saved()).toHaveLength(1);
    expect(activeLiveMessages.has(messageKey('c1', 0))).toBe(true);

    FakeRecorder.made.at(-1)!.finish();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(registered().map((b) => b.durationSec)).toEqual([60, 30]);
    expect(live()).toMatchObject({ state: 'stopped', sent: 2 });
    expect(activeLiveMessages.has(messageKey('c1', 0))).toBe(false);
  });
});

describe('letting go of the camera', () => {
  it.each([
    ['the feed is stopped', () => stopActiveLive()],
    ['the session ends', () => void endLiveForSignOut(true)],
  ])('when %s, the element showing it has emptied before its tracks stop', async (_label, end) => {
    const log: string[] = [];
    const probe = Object.assign(fakeVideo(), { pause: () => log.push('paused') });
    probe.addEventListener('emptied', () => log.push('emptied'));
    vi.stubGlobal('document', { createElement: (tag: string) => (tag === 'video' ? probe : fakeCanvas()) });
    const cam = fakeStream();
    cam.track.addEventListener('stopped', () => log.push('camera stopped'));
    expect(await startLiveFeed('c1', cam.stream, { camera: 'Desk', segmentSec: 60, motionOnly: true })).toBeNull();
    await vi.advanceTimersByTimeAsync(5_000);
    end();
    await vi.advanceTimersByTimeAsync(2_000);
    // Stopping tracks under a playing element, or pausing it, can deadlock the web view.
    expect(log).toEqual(['emptied', 'camera stopped']);
    expect(probe.srcObject).toBeNull();
  });
});

describe('a recorder that yields nothing', () => {
  it.each([
    ['gives no bytes at all', 0, () => undefined, 5_000],
    ['reports an error', 600, () => FakeRecorder.made[0].dispatchEvent(new Event('error')), 1_000],
    [
      'gives a first piece, then a whole piece without a byte',
      600,
      () => setTimeout(() => (FakeRecorder.bytesPerSlice = 0), 59_500),
      120_000,
    ],
  ])('stops the feed when it %s', async (_label, bytes, act, within) => {
    FakeRecorder.bytesPerSlice = bytes;
    const cam = await start(60);
    act();
    await vi.advanceTimersByTimeAsync(within - 1_000);
    const stoppedEarly = live().state === 'stopped';
    await vi.advanceTimersByTimeAsync(1_000);
    expect(live()).toMatchObject({ state: 'stopped', error: TEXT.recordFailed });
    expect(liveFeedNow()).toBeNull();
    await released();
    expect(cam.track.stopped).toBe(true);
    expect(activeLiveMessages.has(messageKey('c1', 0))).toBe(false);
    // Not before its time: the first case waits its 5 s, the last its whole second piece.
    if (within > 1_000) expect(stoppedEarly).toBe(false);
    // A recorder that never gave a byte ends with the camera instead of being stopped.
    if (bytes === 0) expect(FakeRecorder.made[0].stopCalls).toBe(0);
  });

  it('keeps a recorder that hands its bytes over only when asked', async () => {
    FakeRecorder.bytesPerSlice = 0;
    FakeRecorder.bytesWhenAsked = 36;
    await start(60);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(live().state).toBe('recording');
    expect(liveFeedNow()).not.toBeNull();
  });
});

describe('refusals at start', () => {
  it.each([
    ['another feed runs', () => start(), TEXT.alreadyRunning, false],
    ['the chat is not ready', () => resetChatStates(), TEXT.notReady, false],
    ['nothing can record', () => vi.stubGlobal('MediaRecorder', undefined), TEXT.cantRecord, false],
    [
      'the balance does not cover a piece',
      () => setAccountSummary({ developer: true, unlimited: false, prepaidBalanceUsd: 0, freeMinutesLeft: 0, freeMinutesTotal: 30 }),
      'This video is 2 min and your balance is $0.00. Add at least $10 to index it.',
      true,
    ],
  ])('when %s', async (_label, arrange, sentence, asksForBalance) => {
    const needs: number[] = [];
    setNeedBalanceHandler((usd) => needs.push(usd));
    await arrange();
    const before = getChatState('c1').messages.length;
    const cam = fakeStream();
    expect(await startLiveFeed('c1', cam.stream, { camera: 'Desk', segmentSec: 120, motionOnly: true })).toBe(sentence);
    expect(getChatState('c1').messages.length).toBe(before);
    expect(needs.map((usd) => usd.toFixed(4))).toEqual(asksForBalance ? ['0.0870'] : []);
    expect(cam.track.stopped).toBe(false);
    setNeedBalanceHandler(null);
  });
});

describe('logging out during a feed', () => {
  /** The live message as each write of the chat stored it. */
  const stored = () =>
    native
      .callsOf('api')
      .map((c) => c.args as { method: string; path: string; body: string })
      .filter((c) => c.method === 'PUT' && c.path === '/api/dashboard-chats/c1/messages')
      .map((c) => (JSON.parse(c.body).messages as Array<{ content: LiveContent }>).find((m) => m.content.type === 'live')?.content)
      .filter(Boolean);

  /** Ends the session as log out does: the feed's end first, then the session's chats. */
  function endSession(sessionValid: boolean) {
    const done = endLiveForSignOut(sessionValid);
    stopAllSyncs();
    resetChatStates();
    const state = { settled: false };
    void done?.then(() => (state.settled = true));
    return { done, state };
  }

  /** Uploads that go on until they are cancelled. */
  function holdUploads() {
    let cancel = () => undefined as void;
    native.handle('upload_file', () => new Promise((_resolve, reject) => (cancel = () => reject('aborted'))));
    native.handle('cancel_upload', () => cancel());
  }

  const sentPiece = { startedAt: iso(T0), durationSec: 60, state: 'indexing', videoId: 'v1' };

  it('stops it as Stop does, and stores, uploads and registers the piece the log out cut before its end settles', async () => {
    const cam = await start(60);
    await vi.advanceTimersByTimeAsync(85_700);
    const { done, state } = endSession(true);
    expect(done).not.toBeNull();
    await released();
    expect(cam.track.stopped).toBe(true);
    expect(liveFeedNow()).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state.settled).toBe(true);
    // The whole recorded time is registered, the piece the log out cut included.
    expect(registered().map((b) => b.durationSec)).toEqual([60, 25.7]);
    expect(saved()).toHaveLength(2);
    expect(stored().at(-1)).toMatchObject({
      state: 'stopped',
      endedAt: iso(T0 + 85_700),
      sent: 2,
      segments: [sentPiece, { startedAt: iso(T0 + 60_000), durationSec: 26, state: 'indexing', videoId: 'v2' }],
    });
    expect(activeLiveMessages.size).toBe(0);
    // Once it has settled, the session may be signed out: nothing of the feed follows.
    const calls = native.calls.length;
    await vi.advanceTimersByTimeAsync(130_000);
    expect(native.calls.slice(calls)).toEqual([]);
  });

  it.each([
    ['while it records', false],
    ['after its Stop, while its last piece uploads', true],
  ])('keeps a piece not sent in time on this computer, unsent, when it comes %s', async (_label, stoppedFirst) => {
    await start(60);
    await vi.advanceTimersByTimeAsync(85_700);
    holdUploads();
    if (stoppedFirst) {
      stopActiveLive();
      await vi.advanceTimersByTimeAsync(1_000);
    }
    const { state } = endSession(true);
    await vi.advanceTimersByTimeAsync(SIGN_OUT_SEND_MS - 1_000);
    // Stored at once; its upload still running.
    expect(saved()).toHaveLength(2);
    expect(state.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000 + SIGN_OUT_GRACE_MS);
    expect(state.settled).toBe(true);
    expect(native.callsOf('cancel_upload')).toHaveLength(1);
    expect(registered().map((b) => b.durationSec)).toEqual([60]);
    expect(stored().at(-1)).toMatchObject({
      state: 'stopped',
      sent: 1,
      segments: [sentPiece, { startedAt: iso(T0 + 60_000), durationSec: 26, state: 'failed' }],
    });
    const calls = native.calls.length;
    await vi.advanceTimersByTimeAsync(130_000);
    expect(native.calls.slice(calls)).toEqual([]);
  });

  it.each([
    ['the session is already gone', 0],
    ['the session is lost while the log out waits', 5_000],
  ])('sends nothing more once %s, and keeps the piece on this computer', async (_label, lostAfter) => {
    await start(60);
    await vi.advanceTimersByTimeAsync(85_700);
    holdUploads();
    const { state } = endSession(lostAfter === 0 ? false : true);
    await vi.advanceTimersByTimeAsync(lostAfter);
    const apiCalls = native.callsOf('api').length;
    if (lostAfter) endLiveForSignOut(false);
    await vi.advanceTimersByTimeAsync(SIGN_OUT_GRACE_MS);
    expect(state.settled).toBe(true);
    await vi.advanceTimersByTimeAsync(130_000);
    expect(native.callsOf('api').slice(apiCalls)).toEqual([]);
    expect(saved()).toHaveLength(2);
    expect(registered()).toHaveLength(1);
  });

  it('does not go on with a start under way', async () => {
    const later = fakeStream();
    const pending = startLiveFeed('c1', later.stream, { camera: 'Desk', segmentSec: 60, motionOnly: false });
    expect(endLiveForSignOut(true)).toBeNull();
    expect(await pending).toBe(TEXT.notReady);
    expect(liveFeedNow()).toBeNull();
    expect(getChatState('c1').messages).toEqual([]);
  });
});

describe('a start given up by its caller', () => {
  it.each([
    ['before it begins', 'before'],
    ['while the recording is planned', 'planning'],
    ['while the recorder opens', 'opening'],
  ])('%s records nothing and adds nothing', async (_label, when) => {
    const giveUp = new AbortController();
    const cam = fakeStream();
    if (when === 'before') giveUp.abort();
    if (when === 'opening') FakeRecorder.onMade = () => giveUp.abort();
    const pending = startLiveFeed('c1', cam.stream, { camera: 'Desk', segmentSec: 60, motionOnly: false }, giveUp.signal);
    if (when === 'planning') giveUp.abort();
    expect(await pending).not.toBeNull();
    expect(FakeRecorder.made.length).toBe(when === 'opening' ? 1 : 0);
    expect(getChatState('c1').messages).toEqual([]);
    expect(liveFeedNow()).toBeNull();
    // The dialog stops its preview as it goes; a recorder left to end with it ends.
    cam.track.stop();
    await vi.advanceTimersByTimeAsync(70_000);
    expect(FakeRecorder.made.every((r) => r.state === 'inactive')).toBe(true);
    expect(saved()).toHaveLength(0);
    // The next start is not refused as "already running".
    await start(60);
  });
});

describe('a recorder that cannot start', () => {
  it('ends the feed at once with the sentence in its message, and leaves nothing running', async () => {
    vi.stubGlobal(
      'MediaRecorder',
      Object.assign(
        function Refusing() {
          throw new DOMException('no', 'NotSupportedError');
        },
        { isTypeSupported: () => true },
      ),
    );
    const cam = fakeStream();
    expect(await startLiveFeed('c1', cam.stream, { camera: 'Desk', segmentSec: 60, motionOnly: false })).toBeNull();
    expect(live()).toMatchObject({ state: 'stopped', error: TEXT.recordFailed, segments: [] });
    expect(liveFeedNow()).toBeNull();
    await released();
    expect(cam.track.stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(activeLiveMessages.size).toBe(0);
    // Only the message's write is left waiting: no piece timer, motion probe or data check.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(vi.getTimerCount()).toBe(0);
    // The next start is not refused as "already running".
    vi.stubGlobal('MediaRecorder', FakeRecorder);
    await start(60);
  });
});
