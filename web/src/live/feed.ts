// The one live feed of this page: a camera recorded piece by piece into a
// chat. Each piece is stored on this computer, uploaded and registered with
// the chat (one at a time, in the order they ended), while the next piece
// records. In motion-only mode a piece in which nothing moved is skipped.

import { createStore, useStore } from '../stores/createStore';
import { changedPixels, PROBE_H, PROBE_W } from '../cameras/frames';
import type { LiveSegment, MessageContent } from '../chats/types';
import { track } from '../telemetry/telemetry';
import { chatPort } from '../uploads/chatPort';
import { OUT_OF_BALANCE, uploadLiveSegment } from '../uploads/liveSegment';
import { UploadError } from '../uploads/transfer';
import { CANT_RECORD, pickRecorderMime, stopTracks } from './camera';

export type LiveContent = Extract<MessageContent, { type: 'live' }>;

export const MIN_PIECE_SEC = 2;
export const MIN_PIECE_BYTES = 1024;
export const VIDEO_BITS_PER_SECOND = 2_000_000;
export const SLICE_MS = 1_000;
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
  startedAt: number;
  motion: boolean;
  chunks: Blob[];
  bytes: number;
  /** When this piece was asked to end; null until then. */
  stopAt: number | null;
  /** Ended at its full length (rather than by the feed stopping or the camera going away). */
  full: boolean;
}

interface LiveFeed {
  chatId: string;
  seq: number;
  options: LiveOptions;
  stream: MediaStream;
  mime: string;
  recorder: MediaRecorder | null;
  piece: Piece | null;
  pieceTimer: ReturnType<typeof setTimeout> | null;
  firstDataTimers: Array<ReturnType<typeof setTimeout>>;
  stopProbe: (() => void) | null;
  /** Uploads, strictly one after another. */
  queue: Promise<void>;
  /** One entry per recorder whose last piece has not been handed over yet. */
  recording: Set<Promise<void>>;
  stopping: boolean;
  startedAt: number;
  motionAt: number | null;
  gotData: boolean;
}

let active: LiveFeed | null = null;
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

function updateLive(feed: LiveFeed, change: (c: LiveContent) => LiveContent): void {
  chatPort.update(feed.chatId, feed.seq, (c) => (c.type === 'live' ? change(c) : c));
}

function setPiece(feed: LiveFeed, startedAt: string, patch: Partial<LiveSegment>): void {
  updateLive(feed, (c) => ({ ...c, segments: c.segments.map((s) => (s.startedAt === startedAt ? { ...s, ...patch } : s)) }));
}

/** Starts recording `stream` into the chat; null when it runs, else the sentence saying why not. */
export function startLiveFeed(chatId: string, stream: MediaStream, options: LiveOptions): string | null {
  if (active) return TEXT.alreadyRunning;
  if (!chatPort.isReady(chatId)) return TEXT.notReady;
  const mime = pickRecorderMime();
  if (!mime) return TEXT.cantRecord;
  const short = chatPort.shortfall(options.segmentSec);
  if (short) {
    chatPort.needBalance(short.neededUsd);
    return short.message;
  }

  const camera = options.camera.slice(0, CAMERA_NAME_MAX) || 'Camera';
  const now = Date.now();
  const seq = chatPort.append(chatId, 'user', {
    type: 'live',
    camera,
    startedAt: iso(now),
    state: 'recording',
    segmentSec: options.segmentSec,
    motionOnly: options.motionOnly,
    segments: [],
    sent: 0,
    skipped: 0,
  });
  chatPort.setActive(chatId, seq, true);
  const feed: LiveFeed = {
    chatId,
    seq,
    options: { ...options, camera },
    stream,
    mime,
    recorder: null,
    piece: null,
    pieceTimer: null,
    firstDataTimers: [],
    stopProbe: null,
    // The index is asked for at once, so the first piece need not wait for it.
    queue: chatPort.ensureIndex(chatId).then(
      () => undefined,
      () => undefined,
    ),
    recording: new Set(),
    stopping: false,
    startedAt: now,
    motionAt: null,
    gotData: false,
  };
  active = feed;
  track('live_started', { chatId, segmentSec: options.segmentSec, motionOnly: options.motionOnly, mime: mime.split(';')[0] });

  if (options.motionOnly) startMotionProbe(feed);
  startPieceRecorder(feed);
  if (feed.stopping) return null; // The recorder refused at once; the message says so.
  feed.firstDataTimers = [
    setTimeout(() => {
      if (feed.gotData || feed.recorder?.state !== 'recording') return;
      try {
        feed.recorder.requestData();
      } catch {
        // The check below decides.
      }
    }, ASK_FOR_DATA_MS),
    setTimeout(() => {
      if (!feed.gotData) stopLiveFeed(feed, TEXT.recordFailed);
    }, FIRST_DATA_MS),
  ];
  for (const t of stream.getVideoTracks()) t.addEventListener('ended', () => stopLiveFeed(feed, TEXT.disconnected));
  publishLive();
  return null;
}

function stopRecorder(recorder: MediaRecorder): void {
  if (recorder.state === 'inactive') return;
  try {
    recorder.stop();
  } catch {
    // Stopped on its own meanwhile.
  }
}

function startPieceRecorder(feed: LiveFeed): void {
  let recorder: MediaRecorder;
  try {
    recorder = new MediaRecorder(feed.stream, { mimeType: feed.mime, videoBitsPerSecond: VIDEO_BITS_PER_SECOND });
  } catch {
    stopLiveFeed(feed, TEXT.recordFailed);
    return;
  }
  const piece: Piece = {
    startedAt: Date.now(),
    motion: !feed.options.motionOnly,
    chunks: [],
    bytes: 0,
    stopAt: null,
    full: false,
  };
  let handedOver!: () => void;
  const pending = new Promise<void>((resolve) => (handedOver = resolve));
  feed.recording.add(pending);
  const done = () => {
    feed.recording.delete(pending);
    handedOver();
  };

  recorder.addEventListener('dataavailable', (e) => {
    const data = (e as BlobEvent).data;
    if (!data || data.size === 0) return;
    piece.chunks.push(data);
    piece.bytes += data.size;
    feed.gotData = true;
  });
  recorder.addEventListener('error', () => stopLiveFeed(feed, TEXT.recordFailed));
  recorder.addEventListener('stop', () => {
    if (piece.full && piece.bytes === 0) {
      // A whole piece without a byte: this recorder cannot record here.
      stopLiveFeed(feed, TEXT.recordFailed);
    } else {
      const blob = new Blob(piece.chunks, { type: recorder.mimeType || feed.mime });
      handlePiece(feed, blob, piece.startedAt, piece.stopAt ?? Date.now(), piece.motion);
    }
    done();
  });

  feed.recorder = recorder;
  feed.piece = piece;
  try {
    recorder.start(SLICE_MS);
  } catch {
    done();
    stopLiveFeed(feed, TEXT.recordFailed);
    return;
  }
  feed.pieceTimer = setTimeout(() => {
    if (active !== feed || feed.stopping) return;
    piece.stopAt = Date.now();
    piece.full = true;
    // The next piece starts before this one ends, so no moment falls between them.
    startPieceRecorder(feed);
    stopRecorder(recorder);
  }, feed.options.segmentSec * 1000);
}

function handlePiece(feed: LiveFeed, blob: Blob, start: number, end: number, motion: boolean): void {
  const seconds = (end - start) / 1000;
  if (seconds < MIN_PIECE_SEC || blob.size < MIN_PIECE_BYTES) return;
  if (feed.options.motionOnly && !motion) {
    updateLive(feed, (c) => ({ ...c, skipped: c.skipped + 1 }));
    return;
  }
  const short = chatPort.shortfall(seconds);
  if (short) {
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
  feed.queue = feed.queue.then(() => sendPiece(feed, blob, startedAt, seconds, motion));
}

async function sendPiece(feed: LiveFeed, blob: Blob, startedAt: string, seconds: number, motion: boolean): Promise<void> {
  const { chatId } = feed;
  let indexId: string;
  try {
    indexId = await chatPort.ensureIndex(chatId);
  } catch {
    setPiece(feed, startedAt, { state: 'failed' });
    return;
  }
  try {
    const { videoId } = await uploadLiveSegment({
      chatId,
      indexId,
      blob,
      startedAt,
      durationSec: seconds,
      camera: feed.options.camera,
    });
    // The piece may have left the message's window meanwhile; it still counts as sent.
    updateLive(feed, (c) => ({
      ...c,
      sent: c.sent + 1,
      segments: c.segments.map((s) => (s.startedAt === startedAt ? { ...s, videoId, state: 'indexing' as const } : s)),
    }));
    track('live_segment_sent', { chatId, videoId, durationSec: Math.round(seconds), sizeBytes: blob.size, motion });
    chatPort.watch(chatId);
    chatPort.usageChanged();
  } catch (err) {
    setPiece(feed, startedAt, { state: 'failed' });
    if (err instanceof UploadError && err.code === 'insufficient_balance') {
      chatPort.needBalance(1);
      stopLiveFeed(feed, err.message, err.code);
    }
  }
}

function startMotionProbe(feed: LiveFeed): void {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = feed.stream;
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
    if (feed.piece) feed.piece.motion = true;
    const now = Date.now();
    if (feed.motionAt === null || now - feed.motionAt > MOTION_PUBLISH_MS) {
      feed.motionAt = now;
      if (active === feed) publishLive();
    }
  }, PROBE_MS);
  feed.stopProbe = () => {
    clearInterval(timer);
    video.pause();
    video.srcObject = null;
  };
}

function stopLiveFeed(feed: LiveFeed, error?: string, code?: string): void {
  if (feed.stopping) return;
  feed.stopping = true;
  if (feed.pieceTimer !== null) clearTimeout(feed.pieceTimer);
  for (const t of feed.firstDataTimers) clearTimeout(t);
  feed.stopProbe?.();
  feed.stopProbe = null;

  // The recorder's last piece arrives after this, through handlePiece as usual. A recorder
  // that has not given a byte yet is left to end with the camera's tracks: WebKitGTK's, which
  // never writes, can wedge the whole page when it is stopped directly.
  const recorder = feed.recorder;
  if (recorder && recorder.state !== 'inactive') {
    if (feed.piece) feed.piece.stopAt = Date.now();
    if (feed.gotData) stopRecorder(recorder);
  }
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
  void Promise.all([...feed.recording])
    .then(() => feed.queue)
    .then(() => chatPort.setActive(feed.chatId, feed.seq, false));
  if (active === feed) active = null;
  publishLive();
}

/** Stops the running feed, if any (the stop buttons of the live card and pill). */
export function stopActiveLive(error?: string): void {
  if (active) stopLiveFeed(active, error);
}

/** Test hook. */
export function resetLiveFeed(): void {
  active = null;
  snapshot.set(null);
}
