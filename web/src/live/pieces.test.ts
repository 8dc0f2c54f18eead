import { describe, expect, it } from 'vitest';
import recorded from './fixtures/webkit-chunks.json';
import { AudioStamper, opusPacketSamples, PieceCutter, VIDEO_TIMESCALE, type Chunk, type CutPiece } from './pieces';

// Chunks as WebKit's encoders handed them over; each one's bytes name its position.
const videoChunks = (): Chunk[] =>
  recorded.video.map((c, i) => ({ type: c.type as Chunk['type'], timestamp: c.timestamp, duration: c.duration, data: Uint8Array.of(i) }));
const audioChunks = (): Chunk[] =>
  recorded.audio.map((c, i) => ({ type: 'key', timestamp: c.timestamp, duration: c.duration, data: Uint8Array.of(i) }));

const onGrid = (seconds: number) => Math.abs(seconds * VIDEO_TIMESCALE - Math.round(seconds * VIDEO_TIMESCALE)) < 1e-6;

function cutter(withAudio = false) {
  const pieces: CutPiece[] = [];
  return { pieces, cut: new PieceCutter((p) => pieces.push(p), withAudio) };
}

/** Every frame of a piece ends where the next begins, and the last where the piece ends. */
function expectContinuous(piece: CutPiece) {
  const length = (piece.endUs - piece.startUs) / 1e6;
  expect(piece.video[0]).toMatchObject({ type: 'key', timestamp: 0 });
  piece.video.forEach((p, i) => {
    expect(onGrid(p.timestamp) && onGrid(p.duration)).toBe(true);
    expect(p.duration).toBeGreaterThan(0);
    const next = piece.video[i + 1]?.timestamp ?? length;
    expect(Math.abs(p.timestamp + p.duration - next)).toBeLessThan(1e-9);
  });
}

describe('video chunks without durations', () => {
  it('last until the next chunk, on the file time grid, and the last as long as the one before', () => {
    const { pieces, cut } = cutter();
    for (const c of videoChunks()) cut.video(c);
    expect(pieces).toEqual([]); // The last frame is still held.
    cut.finish();
    expect(pieces).toHaveLength(1);
    const [piece] = pieces;
    expect(piece.video).toHaveLength(recorded.video.length);
    expectContinuous(piece);
    const n = recorded.video.length;
    const lastGap = recorded.video[n - 1].timestamp - recorded.video[n - 2].timestamp;
    const whole = recorded.video[n - 1].timestamp - recorded.video[0].timestamp + lastGap;
    expect(Math.abs(piece.endUs - piece.startUs - whole)).toBeLessThan(40);
  });

  it('leave out frames before the first key frame and frames that do not move time on', () => {
    const { pieces, cut } = cutter();
    const [key, ...rest] = videoChunks();
    cut.video({ ...rest[0], timestamp: key.timestamp - 40_000 });
    cut.video(key);
    cut.video({ ...rest[0], timestamp: key.timestamp });
    for (const c of rest) cut.video(c);
    cut.finish();
    expect(pieces[0].video.map((p) => p.data[0])).toEqual(recorded.video.map((_, i) => i));
  });
});

describe('piece boundaries', () => {
  // WebKit's fixture has its second key frame (asked for) at position 45.
  const keyAt = recorded.video.findIndex((c, i) => i > 0 && c.type === 'key');

  it.each([
    ['asked for well before the key frame', 30],
    ['asked for just before the key frame', keyAt - 1],
  ])('start the next piece at the first key chunk after the cut (%s); no frame lost or doubled', (_label, askAfter) => {
    const { pieces, cut } = cutter();
    videoChunks().forEach((c, i) => {
      cut.video(c);
      if (i === askAfter) cut.cut();
    });
    cut.finish();
    expect(keyAt).toBe(45);
    expect(pieces.map((p) => p.index)).toEqual([0, 1]);
    expect(pieces.flatMap((p) => p.video.map((v) => v.data[0]))).toEqual(recorded.video.map((_, i) => i));
    expect(pieces[1].video[0].data[0]).toBe(keyAt);
    expect(pieces[0].endUs).toBe(pieces[1].startUs);
    expect(Math.abs(pieces[1].startUs - recorded.video[keyAt].timestamp)).toBeLessThan(20);
    pieces.forEach(expectContinuous);
  });

  it('puts each audio chunk into the piece its time falls in, waiting for late audio before handing a piece over', () => {
    const { pieces, cut } = cutter(true);
    const stamper = new AudioStamper('aac', recorded.sampleRate);
    const video = videoChunks();
    // About a second of audio around the boundary, handed over some 300 ms after the video.
    const audio = audioChunks().map((c) => ({ chunk: c, stamped: stamper.stamp(c)! }));
    const shifted = audio.map((a) => ({ ...a, at: a.stamped.timestamp + recorded.video[keyAt].timestamp - 600_000 }));
    let next = 0;
    video.forEach((v, i) => {
      cut.video(v);
      if (i === 20) cut.cut();
      while (next < shifted.length && shifted[next].at < v.timestamp - 300_000) {
        cut.audio(shifted[next].chunk, { timestamp: shifted[next].at, duration: shifted[next].stamped.duration });
        next++;
      }
      // The piece that ended at the key frame waits for the audio up to its end.
      if (i === keyAt) expect(pieces).toHaveLength(0);
    });
    expect(pieces).toHaveLength(1);
    for (; next < shifted.length; next++) cut.audio(shifted[next].chunk, { timestamp: shifted[next].at, duration: shifted[next].stamped.duration });
    cut.finish();

    const [first, second] = pieces;
    const firstLength = (first.endUs - first.startUs) / 1e6;
    expect(first.audio.every((a) => a.timestamp >= 0 && a.timestamp < firstLength)).toBe(true);
    expect(second.audio.every((a) => a.timestamp >= 0)).toBe(true);
    // Each chunk in exactly one piece, in order; none after the last frame's end.
    const end = pieces[1].endUs;
    const inFeed = shifted.filter((a) => a.at >= first.startUs && a.at < end).map((a) => a.chunk.data[0]);
    expect([...first.audio, ...second.audio].map((a) => a.data[0])).toEqual(inFeed);
    expect(first.audio.length).toBeGreaterThan(20);
    expect(second.audio.length).toBeGreaterThan(15);
    expect(second.audio[0].timestamp).toBeLessThan(1024 / recorded.sampleRate);
  });

  it('hands a piece over once the video has gone on two seconds without its audio', () => {
    const { pieces, cut } = cutter(true);
    for (let i = 0; i < 200; i++) {
      cut.video({ type: i % 60 === 0 ? 'key' : 'delta', timestamp: i * 33_333, data: Uint8Array.of(0) });
      if (i === 10) cut.cut();
    }
    expect(pieces.map((p) => p.index)).toEqual([0]);
    expect(pieces[0].audio).toEqual([]);
  });
});

describe('audio stamps', () => {
  it('count AAC frames where the encoder gave the frames of one block one timestamp', () => {
    const stamper = new AudioStamper('aac', recorded.sampleRate);
    const stamped = audioChunks().map((c) => stamper.stamp(c)!);
    // The fixture really does share timestamps: four frames per 4,096-sample block.
    expect(new Set(recorded.audio.map((a) => a.timestamp)).size).toBe(recorded.audio.length / 4);
    const frame = (1024 / recorded.sampleRate) * 1e6;
    stamped.forEach((s, i) => {
      expect(s.timestamp).toBeCloseTo(i * frame, 6);
      expect(s.duration).toBeCloseTo(frame, 6);
    });
  });

  it('keep timestamps that already count on, and start a new count after a jump', () => {
    const stamper = new AudioStamper('aac', 48_000);
    const frame = (1024 / 48_000) * 1e6;
    const at = (us: number) => stamper.stamp({ timestamp: us, data: Uint8Array.of(0) })!.timestamp;
    expect([0, 1, 2].map((i) => at(Math.round(i * frame)))).toEqual([0, frame, 2 * frame]);
    expect(at(3 * frame + 150_000)).toBeCloseTo(3 * frame, 6); // jitter within the tolerance
    expect(at(10_000_000)).toBe(10_000_000);
    expect(at(10_000_000)).toBeCloseTo(10_000_000 + frame, 6);
  });

  it.each([
    // [first bytes, samples at 48 kHz]
    [[0xfc], 960], // CELT 20 ms, one frame
    [[0xf8 | 1], 1920], // CELT 20 ms, two frames
    [[0x70], 480], // Hybrid 10 ms
    [[0x18], 2880], // SILK 60 ms
    [[0x13, 0x03], 5760], // SILK 40 ms, code 3 with three frames
    [[0x1b, 0x03], 0], // SILK 60 ms x 3 = 180 ms: too long
    [[0xfb], 0], // code 3 without its count byte
  ])('read an Opus packet %j as %i samples', (bytes, samples) => {
    expect(opusPacketSamples(Uint8Array.from(bytes))).toBe(samples);
  });

  it('count Opus packets by their own lengths', () => {
    const stamper = new AudioStamper('opus', 48_000);
    const got = [[0xfc], [0xfc], [0x18]].map((b) => stamper.stamp({ timestamp: 5_000, data: Uint8Array.from(b) }));
    expect(got).toEqual([
      { timestamp: 5_000, duration: 20_000 },
      { timestamp: 25_000, duration: 20_000 },
      { timestamp: 45_000, duration: 60_000 },
    ]);
  });
});
