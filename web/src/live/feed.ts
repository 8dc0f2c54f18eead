// The one live feed of this page: a camera recorded piece by piece into a
// chat. Each piece is stored on this computer, uploaded and registered with
// the chat (one at a time, in the order they ended), while the next piece
// records. In motion-only mode a piece in which nothing moved is skipped.

import { createStore, useStore } from '../stores/createStore';
import { changedPixels, PROBE_H, PROBE_W } from '../cameras/frames';
import { hideStream, showStream } from '../cameras/streamRelease';
import type { LiveSegment, MessageContent } from '../chats/types';
import type { Ending } from './feedEnd';
import { saveSegment, type PickedFile } from '../bridge/nativeBridge';
import { track } from '../telemetry/telemetry';
import { chatPort } from '../uploads/chatPort';
import { OUT_OF_BALANCE, segmentType, uploadLiveSegment } from '../uploads/liveSegment';
import { UploadError } from '../uploads/transfer';
import { CANT_RECORD, stopTracks } from './camera';
import { openMediaRecorder } from './recorderPieces';
import {
  planRecording,
  streamShape,
  type PieceEvents,
  type PieceRecorder,
  type RecordedPiece,
  type RecordingPlan,
} from './recording';

export type LiveContent = Extract<MessageContent, { type: 'live' }>;

export const MIN_PIECE_SEC = 2;
export const MIN_PIECE_BYTES = 1024;
export { VIDEO_BITS_PER_SECOND } from './recording';
export { SLICE_MS } from './recorderPieces';
export const PIECE_LENGTHS = [
  { sec: 60, label: '1 min' },
  { sec: 120, label: '2 min' },
  { sec: 300, label: '5 min' },
] as const;
export const DEFAULT_PIECE_SEC = 120;
/** Pieces a live message keeps; older ones leave it, `sent` keeps counting them. */
export const MAX_SEGMENTS = 120;
export const CAMERA_NAME_MAX = 60;
export const PROBE_MS = 500;
/** Share of the probe's pixels that must change for a probe to count as motion. */
export const MOTION_SHARE = 0.015;
export const MOTION_PUBLISH_MS = 1_000;
/**
 * A recorder asked for one-second slices that has given no bytes after this
 * long never will (some web views accept a format they cannot write). Some
 * recorders keep an MP4 piece to themselves until it ends, whatever the
 * slices, so a second before this the recorder is asked for what it holds.
 */
export const FIRST_DATA_MS = 5_000;
const ASK_FOR_DATA_MS = FIRST_DATA_MS - 1_000;

export const TEXT = {
  alreadyRunning: 'A live feed is already running. Stop it before starting another.',
  notReady: "This chat isn't ready yet. Try again in a moment.",
  cantRecord: CANT_RECORD,
  disconnected: 'The camera was disconnected.',
  recordFailed: "Recording couldn't start on this camera.",
  outOfBalance: OUT_OF_BALANCE,
};

export interface LiveOptions {
  camera: string;
  segmentSec: number;
  motionOnly: boolean;
}

/** What the screens see of the running feed. */
export interface LiveFeedSnapshot {
  chatId: string;
  seq: number;
  stream: MediaStream;
  /** When the feed started (epoch ms). */
  startedAt: number;
  /** When movement was last seen (epoch ms), for motion-only feeds. */
  motionAt: number | null;
}

interface Piece {
  /** When the piece began (page clock, ms). */
  startedAt: number;
  motion: boolean;
  /** When this piece was asked to end; null until then. */
  stopAt: number | null;
}

export interface LiveFeed {
  chatId: string;
  seq: number;
  options: LiveOptions;
  stream: MediaStream;
  mime: string;
  recorder: PieceRecorder | null;
  /** The pieces asked for so far, by index; the last one records. */
  pieces: Piece[];
  pieceTimer: ReturnType<typeof setTimeout> | null;
  firstDataTimers: Array<ReturnType<typeof setTimeout>>;
  stopProbe: (() => void) | null;
  /** Uploads, strictly one after another. */
  queue: Promise<void>;
  /** Settles once the recorder has handed its last piece over. */
  finishing: Promise<void> | null;
  stopping: boolean;
  /** Finishing as its session ends (log out, or the session lost); null before. */
  ending: Ending | null;
  /** The chat's index id, once known. */
  indexId: string | null;
  abort: AbortController;
  startedAt: number;
  motionAt: number | null;
  gotData: boolean;
}

let active: LiveFeed | null = null;
/** Feeds that record or still send pieces. */
const unfinished = new Set<LiveFeed>();
/** A feed is being started (its recorder opening). */
let starting = false;
/** Counts sign-outs, so a start that began before one does not go on after it. */
let session = 0;
const snapshot = createStore<LiveFeedSnapshot | null>(null);

const iso = (ms: number) => new Date(ms).toISOString();

function publishLive(): void {
  const f = active;
  snapshot.set(f ? { chatId: f.chatId, seq: f.seq, stream: f.stream, startedAt: f.startedAt, motionAt: f.motionAt } : null);
}

export function useLiveFeed(): LiveFeedSnapshot | null {
  return useStore(snapshot);
}

/** The running feed's snapshot, for code outside components. */
export function liveFeedNow(): LiveFeedSnapshot | null {
  return snapshot.get();
}

export function updateLive(feed: LiveFeed, change: (c: LiveContent) => LiveContent): void {
  const { ending } = feed;
  if (ending) {
    const m = ending.message;
    if (m?.content.type !== 'live') return;
    ending.message = { ...m, content: change(m.content) };
    if (ending.storeMessage) ending.sync?.sync([ending.message]);
    return;
  }
  chatPort.update(feed.chatId, feed.seq, (c) => (c.type === 'live' ? change(c) : c));
}

function setPiece(feed: LiveFeed, startedAt: string, patch: Partial<LiveSegment>): void {
  updateLive(feed, (c) => ({ ...c, segments: c.segments.map((s) => (s.startedAt === startedAt ? { ...s, ...patch } : s)) }));
}

function currentPiece(feed: LiveFeed): Piece {
  return feed.pieces[feed.pieces.length - 1];
}

async function openRecorder(plan: RecordingPlan, stream: MediaStream, events: PieceEvents): Promise<PieceRecorder> {
  if (plan.kind === 'recorder') return openMediaRecorder(stream, plan.mime, events);
  // The encoders and the file writer load with the first feed.
  const { openCodecRecorder } = await import('./codecRecorder');
  return openCodecRecorder(stream, plan, events);
}

/** What a start given up by its caller answers (nobody is shown it). */
export const START_CANCELLED = 'cancelled';

/**
 * Starts recording `stream` into the chat; null when it runs, else the sentence saying why not.
 * A start whose `signal` aborts before the feed runs ends with nothing recorded or added.
 */
export async function startLiveFeed(
  chatId: string,
  stream: MediaStream,
  options: LiveOptions,
  signal?: AbortSignal,
): Promise<string | null> {
  if (signal?.aborted) return START_CANCELLED;
  if (active || starting) return TEXT.alreadyRunning;
  if (!chatPort.isReady(chatId)) return TEXT.notReady;
  starting = true;
  const round = session;
  try {
    const plan = await planRecording(streamShape(stream));
    if (signal?.aborted) return START_CANCELLED;
    if (round !== session) return TEXT.notReady;
    if (!plan) return TEXT.cantRecord;
    const short = chatPort.shortfall(options.segmentSec);
    if (short) {
      chatPort.needBalance(short.neededUsd);
      return short.message;
    }

    const camera = options.camera.slice(0, CAMERA_NAME_MAX) || 'Camera';
    const now = Date.now();
    const feed: LiveFeed = {
      chatId,
      seq: -1,
      options: { ...options, camera },
      stream,
      mime: plan.mime,
      recorder: null,
      pieces: [{ startedAt: now, motion: !options.motionOnly, stopAt: null }],
      pieceTimer: null,
      firstDataTimers: [],
      stopProbe: null,
      queue: Promise.resolve(),
      finishing: null,
      stopping: false,
      ending: null,
      indexId: null,
      abort: new AbortController(),
      startedAt: now,
      motionAt: null,
      gotData: false,
    };
    let recorder: PieceRecorder | null;
    try {
      recorder = await openRecorder(plan, stream, {
        piece: (p) => handlePiece(feed, p),
        data: () => (feed.gotData = true),
        failed: () => stopLiveFeed(feed, TEXT.recordFailed),
      });
    } catch {
      recorder = null;
    }
    const gone = signal?.aborted ? START_CANCELLED : round !== session || !chatPort.isReady(chatId) ? TEXT.notReady : null;
    if (gone) {
      recorder?.discard();
      return gone;
    }
    feed.recorder = recorder;
    startFeed(feed, plan);
    // A recorder that cannot start ends the feed at once: its message says so in the chat.
    if (!recorder) stopLiveFeed(feed, TEXT.recordFailed);
    return null;
  } finally {
    starting = false;
  }
}

function startFeed(feed: LiveFeed, plan: RecordingPlan): void {
  const { chatId, options } = feed;
  feed.seq = chatPort.append(chatId, 'user', {
    type: 'live',
    camera: options.camera,
    startedAt: iso(feed.startedAt),
    state: 'recording',
    segmentSec: options.segmentSec,
    motionOnly: options.motionOnly,
    segments: [],
    sent: 0,
    skipped: 0,
  });
  chatPort.setActive(chatId, feed.seq, true);
  // The index is asked for at once, so the first piece need not wait for it.
  feed.queue = chatPort.ensureIndex(chatId).then(
    (indexId) => void (feed.indexId = indexId),
    () => undefined,
  );
  active = feed;
  unfinished.add(feed);
  track('live_started', { chatId, segmentSec: options.segmentSec, motionOnly: options.motionOnly, mime: plan.mime.split(';')[0] });
  // Without a recorder the feed ends at once (its caller stops it): nothing to watch or time.
  if (!feed.recorder) return;

  if (options.motionOnly) startMotionProbe(feed);
  schedulePiece(feed);
  feed.firstDataTimers = [
    setTimeout(() => {
      if (!feed.gotData && !feed.stopping) feed.recorder?.askForData?.();
    }, ASK_FOR_DATA_MS),
    setTimeout(() => {
      if (!feed.gotData) stopLiveFeed(feed, TEXT.recordFailed);
    }, FIRST_DATA_MS),
  ];
  for (const t of feed.stream.getVideoTracks()) t.addEventListener('ended', () => stopLiveFeed(feed, TEXT.disconnected));
  publishLive();
}

/** Ends the current piece after its length; the next one begins at once. */
function schedulePiece(feed: LiveFeed): void {
  feed.pieceTimer = setTimeout(() => {
    if (active !== feed || feed.stopping) return;
    const now = Date.now();
    currentPiece(feed).stopAt = now;
    feed.pieces.push({ startedAt: now, motion: !feed.options.motionOnly, stopAt: null });
    feed.recorder?.cut();
    schedulePiece(feed);
  }, feed.options.segmentSec * 1000);
}

function handlePiece(feed: LiveFeed, recorded: RecordedPiece): void {
  const piece = feed.pieces[recorded.index];
  if (!piece) return;
  // A piece that ended with the feed also holds the pieces asked for after it that never began.
  const later = recorded.last ? feed.pieces.slice(recorded.index + 1) : [];
  const start = recorded.startedAt ?? piece.startedAt;
  const end = recorded.endedAt ?? (recorded.last ? currentPiece(feed).stopAt : piece.stopAt) ?? Date.now();
  const motion = piece.motion || later.some((p) => p.motion);
  const { blob } = recorded;

  const seconds = (end - start) / 1000;
  if (seconds < MIN_PIECE_SEC || blob.size < MIN_PIECE_BYTES) return;
  if (feed.options.motionOnly && !motion) {
    updateLive(feed, (c) => ({ ...c, skipped: c.skipped + 1 }));
    return;
  }
  const short = chatPort.shortfall(seconds);
  // A session that ends keeps such a piece on this computer, unsent.
  if (short && !feed.ending) {
    chatPort.needBalance(short.neededUsd);
    stopLiveFeed(feed, TEXT.outOfBalance, 'insufficient_balance');
    return;
  }
  const startedAt = iso(start);
  const durationSec = Math.round(seconds);
  updateLive(feed, (c) => ({
    ...c,
    segments: [...c.segments, { startedAt, durationSec, state: 'uploading' as const }].slice(-MAX_SEGMENTS),
  }));
  // As the session ends, the piece is stored here at once, before any earlier one is sent.
  const file = feed.ending ? storePiece(blob) : null;
  const send = !short;
  feed.queue = feed.queue.then(() => sendPiece(feed, { blob, startedAt, seconds, motion, file, send }));
}

/** Stores a piece on this computer; null when that failed (the shell logs why). */
function storePiece(blob: Blob): Promise<PickedFile | null> {
  return saveSegment(blob, segmentType(blob).ext).catch(() => null);
}

interface QueuedPiece {
  blob: Blob;
  startedAt: string;
  seconds: number;
  motion: boolean;
  /** The piece as stored on this computer, once that has begun. */
  file: Promise<PickedFile | null> | null;
  /** False for a piece that is only to be kept here. */
  send: boolean;
}

async function sendPiece(feed: LiveFeed, queued: QueuedPiece): Promise<void> {
  const { chatId } = feed;
  const { blob, startedAt, seconds, motion, send } = queued;
  // Once the session ends, every piece is on this computer before anything of it is sent.
  const file = feed.ending ? (queued.file ?? storePiece(blob)) : null;
  const mayGo = () => send && (!feed.ending || feed.ending.sendPieces);
  const notSent = async () => {
    await file;
    setPiece(feed, startedAt, { state: 'failed' });
  };
  if (!mayGo()) return notSent();
  // An ended session's chats are gone: its feed sends to the index it already knows.
  let indexId = feed.ending ? feed.indexId : null;
  if (!indexId) {
    try {
      indexId = await chatPort.ensureIndex(chatId);
      feed.indexId = indexId;
    } catch {
      return notSent();
    }
  }
  const stored = (await file) ?? undefined;
  if (!mayGo()) return notSent();
  try {
    const { videoId } = await uploadLiveSegment(
      { chatId, indexId, blob, startedAt, durationSec: seconds, camera: feed.options.camera, file: stored },
      feed.abort.signal,
    );
    // The piece may have left the message's window meanwhile; it still counts as sent.
    updateLive(feed, (c) => ({
      ...c,
      sent: c.sent + 1,
      segments: c.segments.map((s) => (s.startedAt === startedAt ? { ...s, videoId, state: 'indexing' as const } : s)),
    }));
    // An ended session starts no more work: its chats, watches and account are gone.
    if (feed.ending) return;
    track('live_segment_sent', { chatId, videoId, durationSec: Math.round(seconds), sizeBytes: blob.size, motion });
    chatPort.watch(chatId);
    chatPort.usageChanged();
  } catch (err) {
    setPiece(feed, startedAt, { state: 'failed' });
    if (!feed.ending && err instanceof UploadError && err.code === 'insufficient_balance') {
      chatPort.needBalance(1);
      stopLiveFeed(feed, err.message, err.code);
    }
  }
}

function startMotionProbe(feed: LiveFeed): void {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  showStream(video, feed.stream);
  video.play().catch(() => undefined);
  const canvas = document.createElement('canvas');
  canvas.width = PROBE_W;
  canvas.height = PROBE_H;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  let prev: Uint8ClampedArray | null = null;
  const timer = setInterval(() => {
    if (!ctx || video.readyState < 2 || video.videoWidth === 0) return;
    ctx.drawImage(video, 0, 0, PROBE_W, PROBE_H);
    const pixels = ctx.getImageData(0, 0, PROBE_W, PROBE_H).data;
    const before = prev;
    prev = new Uint8ClampedArray(pixels);
    if (!before || changedPixels(before, pixels) / (PROBE_W * PROBE_H) <= MOTION_SHARE) return;
    currentPiece(feed).motion = true;
    const now = Date.now();
    if (feed.motionAt === null || now - feed.motionAt > MOTION_PUBLISH_MS) {
      feed.motionAt = now;
      if (active === feed) publishLive();
    }
  }, PROBE_MS);
  feed.stopProbe = () => {
    clearInterval(timer);
    hideStream(video, feed.stream);
  };
}

/** Clears the feed's timers and its motion probe. */
function stopTimers(feed: LiveFeed): void {
  if (feed.pieceTimer !== null) clearTimeout(feed.pieceTimer);
  feed.pieceTimer = null;
  for (const t of feed.firstDataTimers) clearTimeout(t);
  feed.firstDataTimers = [];
  feed.stopProbe?.();
  feed.stopProbe = null;
}

export function stopLiveFeed(feed: LiveFeed, error?: string, code?: string): void {
  if (feed.stopping) return;
  feed.stopping = true;
  stopTimers(feed);

  // The recorder's last piece arrives after this, through handlePiece as usual.
  currentPiece(feed).stopAt = Date.now();
  feed.finishing = feed.recorder ? feed.recorder.stop() : Promise.resolve();
  stopTracks(feed.stream);

  const now = Date.now();
  updateLive(feed, (c) => ({
    ...c,
    state: 'stopped',
    endedAt: iso(now),
    ...(error ? { error } : {}),
    ...(code ? { code } : {}),
  }));
  track('live_stopped', {
    chatId: feed.chatId,
    minutes: Math.round((now - feed.startedAt) / 60_000),
    reason: code ?? (error ? 'error' : 'user'),
  });
  // The message stays this page's own until the last pieces are queued and sent, so a
  // reload of the chat meanwhile does not mark them failed.
  void feed.finishing
    .then(() => feed.queue)
    .then(() => {
      // A feed whose session ends is done when that end is.
      if (feed.ending) return;
      chatPort.setActive(feed.chatId, feed.seq, false);
      unfinished.delete(feed);
    });
  if (active === feed) active = null;
  publishLive();
}

/** Stops the running feed, if any (the stop buttons of the live card and pill). */
export function stopActiveLive(error?: string): void {
  if (active) stopLiveFeed(active, error);
}

/** The feeds that record or still send pieces. */
export function unfinishedFeeds(): LiveFeed[] {
  return [...unfinished];
}

/** A start under way when the session ends does not go on. */
export function endStarts(): void {
  session += 1;
}

/** A feed done with its session's end. */
export function forgetFeed(feed: LiveFeed): void {
  unfinished.delete(feed);
}

/** Test hook. */
export function resetLiveFeed(): void {
  active = null;
  unfinished.clear();
  starting = false;
  snapshot.set(null);
}
