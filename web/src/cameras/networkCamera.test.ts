import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { fakeCanvas, paint } from '../test/fakeMedia';
import { zoneMotion } from './frames';
import { parsePlaylist, segmentsAfter } from './playlist';
import { FramePacer, planUnits } from './pacer';
import { demuxTs } from './tsDemux';
import { probeOfLuma } from './lumaProbe';
import { readPlaylist, type DecoderLike, type ReaderDeps } from './segmentReader';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-04T12:00:00Z') });
  paint(0);
});

afterEach(() => {
  vi.useRealTimers();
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
