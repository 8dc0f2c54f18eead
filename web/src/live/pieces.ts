// Turning one encoder's output into the feed's pieces, before they are put into files.
//
// One video encoder (and one audio encoder) runs for the whole feed. At a piece boundary the
// recorder asks for a key frame; the next piece begins at the first key chunk that arrives
// after the boundary, so no frame is lost or doubled between two pieces.
//
// What encoders hand over is not always what a file needs:
// - Video chunks may carry no duration (WebKit's never do): each one is held until the next
//   arrives, whose timestamp ends it. Timestamps are put on the file's time grid first, so the
//   frame durations add up exactly to the piece's length.
// - Audio chunks may carry the timestamp and duration of the block they were encoded from
//   (several AAC frames of one block sharing one timestamp): they are stamped again by
//   counting frames, 1,024 samples per AAC frame, an Opus packet's length read from its first
//   byte. An encoder's own delay is taken off: each frame is stamped with the time of the sound
//   it holds.

/** Ticks per second of an MP4 video track whose frame rate is not fixed. */
export const VIDEO_TIMESCALE = 57_600;
export const AAC_FRAME_SAMPLES = 1_024;
/**
 * Samples of silence WebKitGTK's AAC encoder (GStreamer's `voaacenc`) puts before the sound: one
 * frame plus its 576-sample look-ahead (measured at 44.1 kHz, the rate it records at here). Its chunks do not say so (each carries the
 * timestamp of the block it was encoded from and WebCodecs has no field for it), so it is known
 * only from decoding what it makes: a click given at sample n comes out at n + 1,600.
 */
export const AAC_ENCODER_DELAY_SAMPLES = 1_600;
/** Audio that strays this far (µs) from the count starts a new count (an encoder that restarted). */
export const AUDIO_RESYNC_US = 200_000;
/** A finished piece waits this long (µs of video) at most for its last audio. */
export const AUDIO_WAIT_US = 2_000_000;
/** The length given to the very last frame when no frame came before it to measure. */
const DEFAULT_FRAME_US = 33_333;

export type ChunkType = 'key' | 'delta';

/** An encoded chunk as the encoder handed it over (times in microseconds). */
export interface Chunk {
  type: ChunkType;
  timestamp: number;
  duration?: number | null;
  data: Uint8Array;
}

/** A packet for the file (times in seconds, from the piece's start). */
export interface Packet {
  type: ChunkType;
  timestamp: number;
  duration: number;
  data: Uint8Array;
}

export interface CutPiece {
  /** 0 for the feed's first piece. */
  index: number;
  /** Where the piece starts and ends on the encoder's time line (µs, on the video grid). */
  startUs: number;
  endUs: number;
  video: Packet[];
  audio: Packet[];
}

const toTicks = (us: number) => Math.round((us * VIDEO_TIMESCALE) / 1e6);
const ticksToUs = (ticks: number) => (ticks * 1e6) / VIDEO_TIMESCALE;

/**
 * The length of an Opus packet in 48 kHz samples, from its table-of-contents byte (and the
 * frame-count byte that follows it in code 3 packets); 0 when the packet is malformed.
 */
export function opusPacketSamples(data: Uint8Array): number {
  if (data.length === 0) return 0;
  const toc = data[0];
  const config = toc >> 3;
  let frame: number;
  if (config < 12) frame = [480, 960, 1920, 2880][config % 4];
  else if (config < 16) frame = [480, 960][config % 2];
  else frame = [120, 240, 480, 960][config % 4];
  const code = toc & 3;
  let frames: number;
  if (code === 0) frames = 1;
  else if (code < 3) frames = 2;
  else {
    if (data.length < 2) return 0;
    frames = data[1] & 0x3f;
  }
  const samples = frame * frames;
  // A packet holds at most 120 ms.
  return samples > 5_760 ? 0 : samples;
}

/** Stamps audio chunks by counting the frames they hold. */
export class AudioStamper {
  private anchorUs: number | null = null;
  private samples = 0;
  private lastRaw: number | null = null;

  /** `delaySamples`: how late the encoder's frames hold the sound they were given. */
  constructor(
    private readonly codec: 'aac' | 'opus',
    private readonly sampleRate: number,
    private readonly delaySamples = 0,
  ) {}

  /** The chunk's own timestamp and duration (µs), or null for a chunk to leave out. */
  stamp(chunk: Pick<Chunk, 'timestamp' | 'data'>): { timestamp: number; duration: number } | null {
    const rate = this.codec === 'aac' ? this.sampleRate : 48_000;
    const frameSamples = this.codec === 'aac' ? AAC_FRAME_SAMPLES : opusPacketSamples(chunk.data);
    if (frameSamples === 0) return null;
    const expected = this.anchorUs === null ? null : this.anchorUs + (this.samples * 1e6) / rate;
    // A chunk that opens a new block is counted on from the one before, unless the block lies
    // far from where the count has got to.
    const newBlock = chunk.timestamp !== this.lastRaw;
    if (expected === null || (newBlock && Math.abs(chunk.timestamp - expected) > AUDIO_RESYNC_US)) {
      this.anchorUs = chunk.timestamp;
      this.samples = 0;
    }
    this.lastRaw = chunk.timestamp;
    const timestamp = this.anchorUs! + ((this.samples - this.delaySamples) * 1e6) / rate;
    this.samples += frameSamples;
    return { timestamp, duration: (frameSamples * 1e6) / rate };
  }
}

interface Building {
  index: number;
  startTicks: number;
  endTicks: number | null;
  video: Packet[];
  audio: Packet[];
}

interface Held {
  piece: Building;
  ticks: number;
  chunk: Chunk;
}

interface QueuedAudio {
  timestamp: number;
  duration: number;
  chunk: Chunk;
}

/**
 * Cuts the encoders' output into pieces: `video` and `audio` take chunks in the order the
 * encoders hand them over, `cut` asks for the next piece to begin at the next key chunk, and
 * `finish` ends the last piece. Finished pieces go to `onPiece` in order.
 */
export class PieceCutter {
  private current: Building | null = null;
  private closing: Building[] = [];
  private held: Held | null = null;
  private lastInterval: number | null = null;
  private audioQueue: QueuedAudio[] = [];
  /** Where the latest audio chunk starts (µs). */
  private audioAtUs = -Infinity;
  private cutAsked = false;
  private pieces = 0;
  private finished = false;

  constructor(
    private readonly onPiece: (piece: CutPiece) => void,
    private readonly withAudio: boolean,
  ) {}

  /** The next piece begins at the next key chunk. */
  cut(): void {
    this.cutAsked = true;
  }

  /** How many pieces have begun. */
  get begun(): number {
    return this.pieces;
  }

  /** Whether a cut has been asked for and not yet made. */
  get cutPending(): boolean {
    return this.cutAsked;
  }

  video(chunk: Chunk): void {
    if (this.finished) return;
    const ticks = toTicks(chunk.timestamp);
    if (this.held) {
      // A chunk that does not move time on cannot be placed after the one held.
      if (ticks <= this.held.ticks) return;
      this.lastInterval = ticks - this.held.ticks;
      this.release(this.held, this.lastInterval);
      this.held = null;
    }
    if (chunk.type === 'key' && (this.current === null || this.cutAsked)) {
      if (this.current) {
        this.current.endTicks = ticks;
        this.closing.push(this.current);
      }
      this.current = { index: this.pieces++, startTicks: ticks, endTicks: null, video: [], audio: [] };
      this.cutAsked = false;
    }
    // Frames before the first key frame cannot be decoded: they are left out.
    if (!this.current) return;
    this.held = { piece: this.current, ticks, chunk };
    this.placeAudio(ticksToUs(ticks));
    this.closeFinished(ticksToUs(ticks));
  }

  /** An audio chunk with its own timestamp and duration (see `AudioStamper`). */
  audio(chunk: Chunk, stamped: { timestamp: number; duration: number }): void {
    if (this.finished) return;
    this.audioQueue.push({ ...stamped, chunk });
    this.audioAtUs = Math.max(this.audioAtUs, stamped.timestamp);
    if (this.held) {
      this.placeAudio(ticksToUs(this.held.ticks));
      this.closeFinished(ticksToUs(this.held.ticks));
    }
  }

  /** Ends the last piece: its last frame lasts as long as the one before it. */
  finish(): void {
    if (this.finished) return;
    this.finished = true;
    if (this.held) {
      const length = this.lastInterval ?? toTicks(DEFAULT_FRAME_US);
      this.release(this.held, length);
      this.held.piece.endTicks = this.held.ticks + length;
      this.held = null;
    }
    if (this.current) {
      if (this.current.endTicks === null) this.current.endTicks = this.current.startTicks;
      this.closing.push(this.current);
      this.current = null;
    }
    this.placeAudio(Infinity);
    this.audioQueue = [];
    for (const piece of this.closing.splice(0)) this.emit(piece);
  }

  private release(held: Held, lengthTicks: number): void {
    held.piece.video.push({
      type: held.chunk.type,
      timestamp: (held.ticks - held.piece.startTicks) / VIDEO_TIMESCALE,
      duration: lengthTicks / VIDEO_TIMESCALE,
      data: held.chunk.data,
    });
  }

  /** Puts the queued audio that starts before `beforeUs` into its piece. */
  private placeAudio(beforeUs: number): void {
    while (this.audioQueue.length > 0 && this.audioQueue[0].timestamp < beforeUs) {
      const a = this.audioQueue.shift()!;
      const piece = [...this.closing, ...(this.current ? [this.current] : [])].find((p) => {
        const start = ticksToUs(p.startTicks);
        const end = p.endTicks === null ? Infinity : ticksToUs(p.endTicks);
        return a.timestamp >= start && a.timestamp < end;
      });
      // Audio from before the first frame, or after the last, has no piece.
      if (!piece) continue;
      piece.audio.push({
        type: 'key',
        timestamp: (a.timestamp - ticksToUs(piece.startTicks)) / 1e6,
        duration: a.duration / 1e6,
        data: a.chunk.data,
      });
    }
  }

  /** Hands over the pieces whose video has ended and whose audio is in (or overdue). */
  private closeFinished(videoAtUs: number): void {
    while (this.closing.length > 0) {
      const piece = this.closing[0];
      const endUs = ticksToUs(piece.endTicks!);
      const audioIn = !this.withAudio || this.audioAtUs >= endUs || videoAtUs - endUs > AUDIO_WAIT_US;
      if (!audioIn) return;
      this.closing.shift();
      this.emit(piece);
    }
  }

  private emit(piece: Building): void {
    this.onPiece({
      index: piece.index,
      startUs: ticksToUs(piece.startTicks),
      endUs: ticksToUs(piece.endTicks ?? piece.startTicks),
      video: piece.video,
      audio: piece.audio,
    });
  }
}
