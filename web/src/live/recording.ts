// How this web view records a live feed, chosen by what it can do (never by its name):
// WebCodecs encoders wherever they can make H.264 (MP4; AAC when the feed has sound), WebM
// (VP9 or VP8, Opus) only where they cannot, and the web view's media recorder only where
// WebCodecs can make neither.

import { pickRecorderMime } from './camera';
import { touchMedia } from '../components/touchMedia';

export const VIDEO_BITS_PER_SECOND = 2_000_000;
export const AUDIO_BITS_PER_SECOND = 96_000;
export const AAC = 'mp4a.40.2';
export const OPUS = 'opus';
const VP9 = 'vp09.00.10.08';
const VP8 = 'vp8';

/** WebCodecs encoders and a file made of their chunks. */
export interface CodecPlan {
  kind: 'codecs';
  mime: 'video/mp4' | 'video/webm';
  /** The video codec string ("avc1…" names its level from the picture's size). */
  video: string;
  audio: typeof AAC | typeof OPUS | null;
}

/** The web view's media recorder, one per piece. */
export interface RecorderPlan {
  kind: 'recorder';
  mime: string;
}

export type RecordingPlan = CodecPlan | RecorderPlan;

export interface StreamShape {
  width: number;
  height: number;
  audio: boolean;
}

const hasVideoCodecs = () =>
  typeof VideoEncoder === 'function' && typeof VideoFrame === 'function' && typeof EncodedVideoChunk === 'function';
const hasAudioCodecs = () => typeof AudioEncoder === 'function' && typeof AudioData === 'function';

/** Constrained baseline H.264 at the lowest level that holds the picture at 30 frames a second. */
export function h264Codec(width: number, height: number): string {
  const macroblocks = Math.ceil(width / 16) * Math.ceil(height / 16);
  let level = '33'; // 5.1
  if (macroblocks <= 1_620) level = '1E'; // 3.0
  else if (macroblocks <= 3_600) level = '1F'; // 3.1
  else if (macroblocks <= 8_192) level = '28'; // 4.0
  return `avc1.42E0${level}`;
}

async function encodesVideo(codec: string, width: number, height: number): Promise<boolean> {
  try {
    const answer = await VideoEncoder.isConfigSupported({ codec, width, height, bitrate: VIDEO_BITS_PER_SECOND, framerate: 30 });
    return answer.supported === true;
  } catch {
    return false;
  }
}

async function encodesAudio(codec: string): Promise<boolean> {
  if (!hasAudioCodecs()) return false;
  try {
    const answer = await AudioEncoder.isConfigSupported({
      codec,
      sampleRate: 48_000,
      numberOfChannels: 1,
      bitrate: AUDIO_BITS_PER_SECOND,
    });
    return answer.supported === true;
  } catch {
    return false;
  }
}

async function planCodecs({ width, height, audio }: StreamShape): Promise<CodecPlan | null> {
  if (!hasVideoCodecs()) return null;
  touchMedia();
  const h264 = h264Codec(width, height);
  if ((await encodesVideo(h264, width, height)) && (!audio || (await encodesAudio(AAC)))) {
    return { kind: 'codecs', mime: 'video/mp4', video: h264, audio: audio ? AAC : null };
  }
  if (audio && !(await encodesAudio(OPUS))) return null;
  for (const codec of [VP9, VP8]) {
    if (await encodesVideo(codec, width, height)) return { kind: 'codecs', mime: 'video/webm', video: codec, audio: audio ? OPUS : null };
  }
  return null;
}

/** How a feed of this shape is recorded here, or null when it cannot be. */
export async function planRecording(shape: StreamShape): Promise<RecordingPlan | null> {
  const codecs = await planCodecs(shape);
  if (codecs) return codecs;
  const mime = pickRecorderMime();
  return mime ? { kind: 'recorder', mime } : null;
}

/** The shape of a camera stream: its picture's size (1280 x 720 until it says) and whether it has sound. */
export function streamShape(stream: MediaStream): StreamShape {
  const settings = stream.getVideoTracks()[0]?.getSettings?.() ?? {};
  return {
    width: settings.width || 1280,
    height: settings.height || 720,
    audio: stream.getAudioTracks().length > 0,
  };
}

let recordable: Promise<boolean> | null = null;

/** Whether this web view can record a camera at all (asked once). */
export function canRecordVideo(): Promise<boolean> {
  if (typeof navigator === 'undefined' || !navigator.mediaDevices?.getUserMedia) return Promise.resolve(false);
  recordable ??= planRecording({ width: 1280, height: 720, audio: false }).then((plan) => plan !== null);
  return recordable;
}

/** Test hook: the next question is asked anew. */
export function forgetRecordingSupport(): void {
  recordable = null;
}

/** One finished piece, handed over in order. */
export interface RecordedPiece {
  /** 0 for the feed's first piece, then one more for each cut that took effect. */
  index: number;
  blob: Blob;
  /** The page-clock times (ms) of its first frame and of its end, where the recorder knows them. */
  startedAt?: number;
  endedAt?: number;
  /** The piece that ended with the feed. */
  last: boolean;
}

export interface PieceEvents {
  piece(piece: RecordedPiece): void;
  /** The first recorded bytes arrived. */
  data(): void;
  /** Recording broke off. */
  failed(): void;
}

/** A running recording, cut into pieces. */
export interface PieceRecorder {
  /** Ends the current piece; the next one begins with nothing lost or doubled between them. */
  cut(): void;
  /** Ends the last piece; settles once it has been handed over (or there was none). */
  stop(): Promise<void>;
  /** Ends at once and hands nothing more over. */
  discard(): void;
  /** Asks a recorder that keeps its bytes to itself for what it holds. */
  askForData?(): void;
}
