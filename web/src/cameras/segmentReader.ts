// Reads a network camera's live playlist without a media element: each new MPEG-TS segment is
// fetched once, taken apart (`tsDemux`) and decoded with WebCodecs, and only the frames the
// engine will look at are kept (`FramePacer`). Nothing is drawn or colour-converted until the
// engine draws a kept frame into its small probe or its JPEG frame. The reader moves on when
// woken (the runner's tick), so it keeps its pace while the window is in the background.
// Loaded as a script file of its own with the first network camera; a camera whose video is
// not H.264, or that this web view cannot decode, is handed back to a media element.

import { touchMedia } from '../components/touchMedia';
import { FramePacer, planUnits } from './pacer';
import { demuxTs } from './tsDemux';
import { lumaProbe } from './lumaProbe';
import { parsePlaylist, segmentsAfter, type MediaPlaylist } from './playlist';
import type { Picture } from './frames';

/** Kept frames waiting for their moment, at most (a little over two segments of one second). */
const KEPT_AT_MOST = 6;
/** Playlist loads that may fail in a row before the stream counts as lost. */
const PLAYLIST_TRIES = 3;
/** How soon a playlist without a new segment is asked again (ms). */
const RETRY_MS = 500;
/** Chunks waiting in the decoder beyond this are dropped up to the next key frame. */
const MAX_DECODE_QUEUE = 60;
const KEEP_TIMES_AT_MOST = 64;

export interface ReaderEvents {
  /** The stream cannot be read on: its playlist is gone or the decoder failed. */
  failed(): void;
  /** This web view cannot decode the camera's video. */
  unsupported(): void;
}

export interface SegmentReader {
  /** The frame to look at now, or null before the first. */
  picture(now: number): Picture | null;
  /** Frames decoded so far: it stops changing when the stream stops. */
  position(): number;
  /**
   * Lets the reader go on with its next step once its pause is over; `stepMs` is the stream
   * time the engine needs between the frames it looks at.
   */
  wake(now: number, stepMs: number): void;
  stop(): void;
}

export interface EncodedSample {
  type: 'key' | 'delta';
  /** Presentation time in microseconds. */
  timestamp: number;
  chunk(): EncodedVideoChunk;
}

export interface DemuxedSegment {
  config: VideoDecoderConfig;
  samples: EncodedSample[];
}

export type DecoderLike = Pick<VideoDecoder, 'configure' | 'decode' | 'close' | 'decodeQueueSize' | 'state'>;

export interface ReaderDeps {
  fetch(url: string): Promise<Response>;
  /** A segment's video, or null when it holds no video this reader can take (another codec). */
  demux(bytes: ArrayBuffer): DemuxedSegment | null;
  decodes(config: VideoDecoderConfig): Promise<boolean>;
  createDecoder(init: VideoDecoderInit): DecoderLike;
  now(): number;
}

/** Without sequence parameters in a segment, the decoder is told of a common profile and level. */
const SOME_H264 = 'avc1.640028';

function demuxH264(bytes: ArrayBuffer): DemuxedSegment | null {
  const video = demuxTs(new Uint8Array(bytes));
  if (!video) return null;
  return {
    config: { codec: video.codec ?? SOME_H264, optimizeForLatency: true },
    samples: video.units.map((u) => {
      const type = u.key ? 'key' : 'delta';
      return { type, timestamp: u.timestamp, chunk: () => new EncodedVideoChunk({ type, timestamp: u.timestamp, data: u.data }) };
    }),
  };
}

const webDeps: ReaderDeps = {
  fetch: (url) => fetch(url, { cache: 'no-store' }),
  demux: demuxH264,
  decodes: async (config) => {
    try {
      return (await VideoDecoder.isConfigSupported(config)).supported === true;
    } catch {
      return false;
    }
  },
  createDecoder: (init) => new VideoDecoder(init),
  now: () => Date.now(),
};

const sameConfig = (a: VideoDecoderConfig | null, b: VideoDecoderConfig) => a !== null && a.codec === b.codec;

export function readPlaylist(src: string, events: ReaderEvents, deps: ReaderDeps = webDeps): SegmentReader {
  const pacer = new FramePacer<VideoFrame>(KEPT_AT_MOST);
  /** Times of the frames to keep that the decoder has still to give. */
  const keepTimes = new Set<number>();
  let lastKept: number | null = null;
  let stepMs = 500;
  /** Where a frame's zone is copied for its probe, kept from probe to probe. */
  const probeBuffer = { bytes: new Uint8Array(0) };
  let stopped = false;
  let decoder: DecoderLike | null = null;
  let config: VideoDecoderConfig | null = null;
  let needKey = true;
  let decoded = 0;
  let resumeAt = Infinity;
  let resume: (() => void) | null = null;

  const stop = () => {
    if (stopped) return;
    stopped = true;
    pacer.clear();
    if (decoder && decoder.state !== 'closed') {
      try {
        decoder.close();
      } catch {
        // Already closed.
      }
    }
    decoder = null;
    resume?.();
  };
  const failed = () => {
    if (stopped) return;
    stop();
    events.failed();
  };

  const pause = (ms: number) =>
    new Promise<void>((r) => {
      resumeAt = deps.now() + ms;
      resume = () => {
        resume = null;
        resumeAt = Infinity;
        r();
      };
    });

  async function loadPlaylist(): Promise<MediaPlaylist | null> {
    try {
      const res = await deps.fetch(src);
      return res.ok ? parsePlaylist(await res.text()) : null;
    } catch {
      return null;
    }
  }

  const output = (frame: VideoFrame) => {
    if (stopped) {
      frame.close();
      return;
    }
    decoded += 1;
    if (keepTimes.delete(frame.timestamp)) pacer.offer(frame, deps.now());
    else frame.close();
  };

  const handOver = () => {
    if (stopped) return;
    stop();
    events.unsupported();
  };

  /** Decodes one segment; false when the reader ends (stopped, or the video can't be decoded here). */
  async function readSegment(url: string): Promise<boolean> {
    let bytes: ArrayBuffer | null = null;
    try {
      const res = await deps.fetch(url);
      if (res.ok) bytes = await res.arrayBuffer();
    } catch {
      bytes = null;
    }
    if (stopped) return false;
    if (!bytes) {
      // Gone already (the playlist rolled on): the next segment starts afresh at a key frame.
      needKey = true;
      return true;
    }
    let segment: DemuxedSegment | null;
    try {
      segment = deps.demux(bytes);
    } catch {
      needKey = true;
      return true;
    }
    if (!segment) {
      handOver();
      return false;
    }
    try {
      if (!sameConfig(config, segment.config)) {
        touchMedia();
        const decodes = await deps.decodes(segment.config);
        if (stopped) return false;
        if (!decodes) {
          handOver();
          return false;
        }
        decoder ??= deps.createDecoder({ output, error: failed });
        decoder.configure(segment.config);
        config = segment.config;
        needKey = true;
      }
      const plan = planUnits(
        segment.samples.map((u) => ({ timestamp: u.timestamp, key: u.type === 'key' })),
        lastKept,
        stepMs,
      );
      lastKept = plan.lastKept;
      // Times a decoder never gave (a refused chunk) are not waited for without end.
      if (keepTimes.size > KEEP_TIMES_AT_MOST) keepTimes.clear();
      for (const t of plan.keep) keepTimes.add(t);
      for (const [i, sample] of segment.samples.entries()) {
        if (stopped || !decoder) return false;
        if (decoder.decodeQueueSize > MAX_DECODE_QUEUE) needKey = true;
        // A unit no kept frame needs is skipped, and with it everything up to the next key frame.
        if (!plan.decode[i] || (needKey && sample.type !== 'key')) {
          needKey = true;
          continue;
        }
        needKey = false;
        decoder.decode(sample.chunk());
      }
    } catch {
      // A chunk the decoder refused: start again at the next key frame.
      needKey = true;
    }
    return !stopped;
  }

  async function run(): Promise<void> {
    let last = -1;
    let misses = 0;
    while (!stopped) {
      let wait = RETRY_MS;
      const playlist = await loadPlaylist();
      if (stopped) return;
      if (!playlist) {
        misses += 1;
        if (misses >= PLAYLIST_TRIES) {
          failed();
          return;
        }
      } else {
        misses = 0;
        const fresh = segmentsAfter(playlist, last);
        for (const segment of fresh) {
          if (last >= 0 && segment.seq !== last + 1) needKey = true;
          last = segment.seq;
          if (!(await readSegment(new URL(segment.uri, src).href))) return;
        }
        // The next segment is due about one segment's length after this one.
        const newest = fresh.at(-1);
        if (newest) wait = Math.max(RETRY_MS, (newest.duration || playlist.target || 1) * 1000);
      }
      await pause(wait);
    }
  }

  void run().catch(failed);

  return {
    picture(now) {
      if (stopped) return null;
      const frame = pacer.take(now);
      if (!frame) return null;
      return {
        image: frame,
        width: frame.displayWidth,
        height: frame.displayHeight,
        probe: (zone) => lumaProbe(frame, zone, probeBuffer),
      };
    },
    position: () => decoded,
    wake(now, step) {
      stepMs = step;
      if (now >= resumeAt) resume?.();
    },
    stop,
  };
}
