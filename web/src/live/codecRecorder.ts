// Recording a feed with WebCodecs: one video encoder (and one audio encoder) for the whole
// feed, their chunks cut into pieces (`pieces.ts`) and each piece put into a file by mediabunny:
// fragmented MP4 (H.264, AAC), or WebM (VP9 or VP8, Opus) where MP4 cannot be made.
//
// Frames come from the camera's track, read in a worker (`trackFrames.ts`): every frame the
// camera delivers, with the time the camera gave it, however late the page is. Where a web view
// cannot read a track in a worker, a video element plays the camera and each new frame becomes
// a VideoFrame of that element (drawing through a canvas loses frames), stamped with the
// camera's time for it, so frames keep the camera's spacing however late they are noticed; the
// element shows only the latest frame, so one that comes and goes between two looks is missed.
// A new frame is noticed by the element's frame callback, or, where that never comes (WebKitGTK
// painting without composited layers), by its count of decoded frames, looked at every few
// milliseconds. Sound comes through the audio graph, put on the frames' clock (the element's).

import {
  BufferTarget,
  EncodedAudioPacketSource,
  EncodedPacket,
  EncodedVideoPacketSource,
  Mp4OutputFormat,
  Output,
  WebMOutputFormat,
} from 'mediabunny';
import { AAC_ENCODER_DELAY_SAMPLES, AudioStamper, PieceCutter, type CutPiece, type Packet } from './pieces';
import {
  AAC,
  AUDIO_BITS_PER_SECOND,
  h264Codec,
  VIDEO_BITS_PER_SECOND,
  type CodecPlan,
  type PieceEvents,
  type PieceRecorder,
} from './recording';
import { hideStream, showStream } from '../cameras/streamRelease';
import { touchMedia } from '../components/touchMedia';
import { readTrackFrames } from './trackFrames';

/** A key frame at least this often (µs), so a piece can be entered anywhere. */
const KEY_EVERY_US = 2_000_000;
/** Frames waiting in the encoder beyond this are dropped rather than queued without end. */
const MAX_VIDEO_QUEUE = 30;
const MAX_AUDIO_QUEUE = 50;
/** How often the decoded-frame count is looked at (ms) while the frame callback stays away. */
const POLL_MS = 8;
/** The frame callback counts as working while it came this recently (ms). */
const CALLBACK_FRESH_MS = 250;
/** How long the recorder waits for the worker to say it reads the camera's track (ms). */
const READER_WAIT_MS = 3_000;
const AUDIO_BLOCK = 4_096;
const METADATA_WAIT_MS = 5_000;
/** Page-clock times of the recent frames, for the pieces' start times (a few seconds' worth). */
const FRAME_TIMES_KEPT = 150;

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: () => void) => number;
  cancelVideoFrameCallback?: (id: number) => void;
};

function decodedFrames(video: HTMLVideoElement): number {
  try {
    return video.getVideoPlaybackQuality().totalVideoFrames;
  } catch {
    return 0;
  }
}

function waitForPicture(video: HTMLVideoElement): Promise<void> {
  if (video.videoWidth > 0) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      video.removeEventListener('loadedmetadata', ok);
      reject(new Error('the camera shows no picture'));
    }, METADATA_WAIT_MS);
    const ok = () => {
      clearTimeout(timer);
      resolve();
    };
    video.addEventListener('loadedmetadata', ok, { once: true });
  });
}

const even = (n: number) => Math.max(2, n - (n % 2));

async function mux(piece: CutPiece, plan: CodecPlan, video: VideoDecoderConfig, audio: AudioDecoderConfig | null): Promise<Blob> {
  if (piece.video.length === 0) return new Blob([], { type: plan.mime });
  const mp4 = plan.mime === 'video/mp4';
  const target = new BufferTarget();
  const output = new Output({
    format: mp4 ? new Mp4OutputFormat({ fastStart: 'fragmented' }) : new WebMOutputFormat(),
    target,
  });
  const videoSource = new EncodedVideoPacketSource(mp4 ? 'avc' : plan.video === 'vp8' ? 'vp8' : 'vp9');
  output.addVideoTrack(videoSource);
  const withAudio = audio !== null && piece.audio.length > 0;
  const audioSource = withAudio ? new EncodedAudioPacketSource(plan.audio === AAC ? 'aac' : 'opus') : null;
  if (audioSource) output.addAudioTrack(audioSource);
  await output.start();

  const packet = (p: Packet) => new EncodedPacket(p.data, p.type, p.timestamp, p.duration);
  let v = 0;
  let a = 0;
  // Interleaved by time, as a file holds them.
  while (v < piece.video.length || (audioSource && a < piece.audio.length)) {
    const takeVideo = !audioSource || a >= piece.audio.length || (v < piece.video.length && piece.video[v].timestamp <= piece.audio[a].timestamp);
    if (takeVideo) {
      await videoSource.add(packet(piece.video[v]), v === 0 ? { decoderConfig: video } : undefined);
      v++;
    } else {
      await audioSource!.add(packet(piece.audio[a]), a === 0 ? { decoderConfig: audio! } : undefined);
      a++;
    }
  }
  await output.finalize();
  return new Blob([target.buffer!], { type: plan.mime });
}

interface AudioInput {
  context: AudioContext;
  source: MediaStreamAudioSourceNode;
  processor: ScriptProcessorNode;
  encoder: AudioEncoder;
}

/** Starts recording `stream`; fails (with nothing left running) when the encoders cannot start. */
export async function openCodecRecorder(stream: MediaStream, plan: CodecPlan, events: PieceEvents): Promise<PieceRecorder> {
  touchMedia();
  const track = stream.getVideoTracks()[0];
  if (!track) throw new Error('no camera picture');
  const audioTrack = plan.audio ? stream.getAudioTracks()[0] : undefined;

  let ended = false;
  let discarded = false;
  let failedOnce = false;
  let videoEncoder: VideoEncoder | null = null;
  let audioInput: AudioInput | null = null;
  let videoConfig: VideoDecoderConfig | null = null;
  let audioConfig: AudioDecoderConfig | null = null;
  let stopPump = () => undefined as void;
  let muxing: Promise<void> = Promise.resolve();
  let stoppedAt: number | null = null;
  let gotData = false;
  /** The frames' time less the element's playing time (µs), once a frame was taken: the sound's clock. */
  let clockOffsetUs: number | null = null;
  /** [timestamp (µs), page-clock time (ms)] of the recent frames. */
  const frameTimes: Array<[number, number]> = [];
  /** The page-clock time of each piece's first frame, by the piece's index. */
  const pieceStarts = new Map<number, number | undefined>();

  const video = document.createElement('video') as FrameCallbackVideo;
  video.muted = true;
  video.playsInline = true;
  // Shown and let go of like every element playing the camera (see `releaseStream`): the
  // camera's tracks stop only once it has emptied.
  showStream(video, stream);

  const fail = () => {
    if (failedOnce || discarded || ended) return;
    failedOnce = true;
    events.failed();
  };

  const wallTime = (us: number): number | undefined => {
    let best: [number, number] | undefined;
    for (const entry of frameTimes) if (!best || Math.abs(entry[0] - us) < Math.abs(best[0] - us)) best = entry;
    return best?.[1];
  };

  /** Puts a piece into its file and hands it over, after every piece before it. */
  const handOver = (piece: CutPiece, last: boolean) => {
    if (discarded || !videoConfig) return;
    const startedAt = pieceStarts.get(piece.index);
    const endedAt = last ? (stoppedAt ?? undefined) : pieceStarts.get(piece.index + 1);
    pieceStarts.delete(piece.index);
    const config = videoConfig;
    const sound = audioConfig;
    muxing = muxing
      .then(() => mux(piece, plan, config, sound))
      .then(
        (blob) => {
          if (!discarded) events.piece({ index: piece.index, blob, startedAt, endedAt, last });
        },
        () => fail(),
      );
  };
  /** While the feed ends, the pieces still open are gathered here: the latest is the last. */
  let closing: CutPiece[] | null = null;
  const cutter = new PieceCutter((piece) => (closing ? closing.push(piece) : handOver(piece, false)), Boolean(audioTrack));

  const release = () => {
    stopPump();
    // Not paused first: that waits for the frame the element's sink hands to this thread.
    hideStream(video, stream);
    if (audioInput) {
      audioInput.processor.onaudioprocess = null;
      audioInput.source.disconnect();
      audioInput.processor.disconnect();
      void audioInput.context.close().catch(() => undefined);
    }
    for (const encoder of [videoEncoder, audioInput?.encoder]) {
      if (encoder && encoder.state !== 'closed') {
        try {
          encoder.close();
        } catch {
          // Closed meanwhile.
        }
      }
    }
  };

  // The element's frames are looked for by its frame callback and by a poll of its frame count.
  let callbackId: number | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  const stopLooking = () => {
    if (poll !== null) clearInterval(poll);
    poll = null;
    if (callbackId !== null) video.cancelVideoFrameCallback?.(callbackId);
    callbackId = null;
  };
  // The worker starts reading first: it has frames by the time the encoder is ready for them.
  let onReaderLost = () => undefined as void;
  /** Encodes a frame (replaced below once the encoder is ready; until then frames are let go). */
  let take = (frame: VideoFrame, _at: number) => (frame.close(), true);
  let reader = readTrackFrames(track, {
    frame(frame, at) {
      stopLooking();
      take(frame, at);
    },
    lost: () => onReaderLost(),
  });
  stopPump = () => {
    reader?.stop();
    reader = null;
  };

  try {
    await video.play();
    await waitForPicture(video);
    const width = even(video.videoWidth);
    const height = even(video.videoHeight);
    const h264 = plan.mime === 'video/mp4';
    const config: VideoEncoderConfig = {
      codec: h264 ? h264Codec(width, height) : plan.video,
      width,
      height,
      bitrate: VIDEO_BITS_PER_SECOND,
      framerate: 30,
      ...(h264 ? { avc: { format: 'avc' as const } } : {}),
    };
    if (!(await VideoEncoder.isConfigSupported(config)).supported) throw new Error('the encoder refuses the picture');
    videoEncoder = new VideoEncoder({
      output: (chunk, meta) => {
        if (meta?.decoderConfig) videoConfig = { ...meta.decoderConfig, codec: meta.decoderConfig.codec || config.codec };
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        // A key chunk that begins a piece notes its start first: the cutter may hand the piece
        // before it over at once, and that piece ends where this one starts.
        if (chunk.type === 'key' && (cutter.begun === 0 || cutter.cutPending)) pieceStarts.set(cutter.begun, wallTime(chunk.timestamp));
        cutter.video({ type: chunk.type, timestamp: chunk.timestamp, duration: chunk.duration, data });
        if (!gotData) {
          gotData = true;
          if (!discarded) events.data();
        }
      },
      error: () => fail(),
    });
    videoEncoder.configure(config);

    if (audioTrack && plan.audio) audioInput = await openAudio(audioTrack, plan.audio, cutter, fail);
  } catch (err) {
    ended = true;
    release();
    throw err;
  }

  // The frame pump.
  let lastTs = -Infinity;
  let lastKeyTs = -Infinity;
  let keyAsked = false;
  let lastCount = decodedFrames(video);
  let callbackAt = -Infinity;
  /** Encodes a frame the camera made, read at page-clock time `at` (ms); false when it was taken already. */
  take = (frame: VideoFrame, at: number): boolean => {
    const encoder = videoEncoder;
    const ts = frame.timestamp;
    // An encoder that cannot keep up loses frames rather than memory.
    if (!encoder || encoder.state !== 'configured' || encoder.encodeQueueSize > MAX_VIDEO_QUEUE || ts <= lastTs) {
      frame.close();
      return ts > lastTs;
    }
    // The element's playing time when the frame came, against the frame's own time.
    clockOffsetUs ??= ts - (video.currentTime * 1e6 - (Date.now() - at) * 1e3);
    const keyFrame = keyAsked || ts - lastKeyTs >= KEY_EVERY_US;
    try {
      encoder.encode(frame, { keyFrame });
    } catch {
      fail();
    } finally {
      frame.close();
    }
    lastTs = ts;
    if (keyFrame) {
      lastKeyTs = ts;
      keyAsked = false;
    }
    frameTimes.push([ts, at]);
    if (frameTimes.length > FRAME_TIMES_KEPT) frameTimes.splice(0, frameTimes.length - FRAME_TIMES_KEPT);
    return true;
  };
  /** Takes the element's current frame; false when it is the frame taken last time. */
  const grab = (): boolean => {
    let frame: VideoFrame;
    try {
      // Without a timestamp of ours the frame keeps the camera's own time for it.
      frame = new VideoFrame(video);
    } catch {
      return true; // No picture at this moment.
    }
    return take(frame, Date.now());
  };
  const onCallback = () => {
    callbackAt = performance.now();
    lastCount = decodedFrames(video);
    grab();
    if (poll !== null) callbackId = video.requestVideoFrameCallback?.(onCallback) ?? null;
  };
  /** Looks for the element's new frames: only while no worker reads the track. */
  const startLooking = () => {
    if (poll !== null || ended) return;
    callbackId = video.requestVideoFrameCallback?.(onCallback) ?? null;
    poll = setInterval(() => {
      if (performance.now() - callbackAt < CALLBACK_FRESH_MS) return;
      const count = decodedFrames(video);
      if (count === lastCount) return;
      // The count can move on just before the element shows the new frame: then the next look takes it.
      if (grab()) lastCount = count;
    }, POLL_MS);
  };
  // The element is looked at only while no worker reads the track: when the worker cannot, or
  // is late to say it can (then until its first frame comes; none is missed at the change, as
  // the worker reads from before it, and frames taken already are left out).
  onReaderLost = () => {
    reader?.stop();
    reader = null;
    startLooking();
  };
  const late = new Promise<false>((resolve) => setTimeout(() => resolve(false), READER_WAIT_MS));
  const reads = await Promise.race([reader?.ready ?? false, late]);
  if (!reads) startLooking();
  stopPump = () => {
    stopLooking();
    reader?.stop();
    reader = null;
  };

  const closeAudio = async () => {
    if (!audioInput) return;
    audioInput.processor.onaudioprocess = null;
    audioInput.source.disconnect();
    audioInput.processor.disconnect();
    if (audioInput.encoder.state === 'configured') await audioInput.encoder.flush().catch(() => undefined);
  };

  return {
    cut() {
      if (ended) return;
      cutter.cut();
      keyAsked = true;
    },
    async stop() {
      if (ended) return muxing;
      ended = true;
      stoppedAt = Date.now();
      stopPump();
      const encoder = videoEncoder;
      await Promise.all([
        encoder && encoder.state === 'configured' ? encoder.flush().catch(() => undefined) : undefined,
        closeAudio(),
      ]);
      closing = [];
      cutter.finish();
      closing.forEach((piece, i) => handOver(piece, i === closing!.length - 1));
      release();
      await muxing;
    },
    discard() {
      discarded = true;
      ended = true;
      release();
    },
  };

  async function openAudio(
    audio: MediaStreamTrack,
    codec: NonNullable<CodecPlan['audio']>,
    into: PieceCutter,
    broke: () => void,
  ): Promise<AudioInput> {
    const context = new AudioContext(codec === AAC ? {} : { sampleRate: 48_000 });
    let encoder: AudioEncoder | null = null;
    try {
      const rate = context.sampleRate;
      const config: AudioEncoderConfig = { codec, sampleRate: rate, numberOfChannels: 1, bitrate: AUDIO_BITS_PER_SECOND };
      if (!(await AudioEncoder.isConfigSupported(config)).supported) throw new Error('the encoder refuses the sound');
      // AAC frames are stamped with the sound they hold, before they are cut into pieces: each
      // piece's sound then starts where the one before it ended, at its time in the picture.
      const stamper = codec === AAC ? new AudioStamper('aac', rate, AAC_ENCODER_DELAY_SAMPLES) : new AudioStamper('opus', rate);
      const made = new AudioEncoder({
        output: (chunk, meta) => {
          if (meta?.decoderConfig) audioConfig = { ...meta.decoderConfig, codec: meta.decoderConfig.codec || codec };
          const data = new Uint8Array(chunk.byteLength);
          chunk.copyTo(data);
          const stamped = stamper.stamp({ timestamp: chunk.timestamp, data });
          if (stamped) into.audio({ type: 'key', timestamp: chunk.timestamp, data }, stamped);
        },
        error: () => broke(),
      });
      encoder = made;
      made.configure(config);
      const source = context.createMediaStreamSource(new MediaStream([audio]));
      const processor = context.createScriptProcessor(AUDIO_BLOCK, 1, 1);
      let firstUs: number | null = null;
      let samples = 0;
      processor.onaudioprocess = (e) => {
        // Sound before the first frame has no piece to go into.
        if (made.state !== 'configured' || made.encodeQueueSize > MAX_AUDIO_QUEUE || clockOffsetUs === null) return;
        const block = e.inputBuffer.getChannelData(0);
        // The sound is put on the frames' clock where its first block began, then counted on.
        firstUs ??= Math.round(video.currentTime * 1e6 + clockOffsetUs - (block.length * 1e6) / rate);
        const data = new AudioData({
          format: 'f32-planar',
          sampleRate: rate,
          numberOfFrames: block.length,
          numberOfChannels: 1,
          timestamp: firstUs + Math.round((samples * 1e6) / rate),
          data: new Float32Array(block),
        });
        samples += block.length;
        try {
          made.encode(data);
        } catch {
          broke();
        } finally {
          data.close();
        }
      };
      source.connect(processor);
      // The graph runs only towards its output; the block handler writes nothing, so this is silent.
      processor.connect(context.destination);
      void context.resume().catch(() => undefined);
      return { context, source, processor, encoder: made };
    } catch (err) {
      if (encoder && encoder.state !== 'closed') encoder.close();
      void context.close().catch(() => undefined);
      throw err;
    }
  }
}
