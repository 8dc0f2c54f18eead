import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h264Codec, planRecording } from './recording';

// What a web view answers: the codecs its encoders take, and the formats its recorder takes.
function webView({ video = [] as string[], audio = [] as string[], recorder = [] as string[], codecs = true }) {
  const asked: string[] = [];
  const answer = (list: string[]) => async (config: { codec: string }) => {
    asked.push(config.codec);
    return { supported: list.some((c) => config.codec.startsWith(c)) };
  };
  if (codecs) {
    vi.stubGlobal('VideoEncoder', Object.assign(function VideoEncoder() {}, { isConfigSupported: answer(video) }));
    vi.stubGlobal('AudioEncoder', Object.assign(function AudioEncoder() {}, { isConfigSupported: answer(audio) }));
    vi.stubGlobal('VideoFrame', function VideoFrame() {});
    vi.stubGlobal('AudioData', function AudioData() {});
    vi.stubGlobal('EncodedVideoChunk', function EncodedVideoChunk() {});
  }
  vi.stubGlobal('MediaRecorder', { isTypeSupported: (m: string) => recorder.includes(m) });
  return asked;
}

beforeEach(() => {
  vi.unstubAllGlobals();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('how a feed is recorded', () => {
  const shape = (audio: boolean) => ({ width: 1280, height: 720, audio });
  it.each([
    ['H.264 and AAC: MP4 from the encoders', { video: ['avc1'], audio: ['mp4a'] }, true, { kind: 'codecs', mime: 'video/mp4', video: 'avc1.42E01F', audio: 'mp4a.40.2' }],
    ['H.264 without sound', { video: ['avc1'] }, false, { kind: 'codecs', mime: 'video/mp4', video: 'avc1.42E01F', audio: null }],
    ['H.264 but no AAC: WebM with Opus', { video: ['avc1', 'vp09'], audio: ['opus'] }, true, { kind: 'codecs', mime: 'video/webm', video: 'vp09.00.10.08', audio: 'opus' }],
    ['VP8 only', { video: ['vp8'] }, false, { kind: 'codecs', mime: 'video/webm', video: 'vp8', audio: null }],
    // The recorder is asked only where the encoders can make nothing (its MP4 may write nothing).
    ['encoders and a recorder', { video: ['avc1'], recorder: ['video/mp4'] }, false, { kind: 'codecs', mime: 'video/mp4', video: 'avc1.42E01F', audio: null }],
    ['no WebCodecs: the recorder', { codecs: false, recorder: ['video/webm;codecs=vp8', 'video/webm'] }, true, { kind: 'recorder', mime: 'video/webm;codecs=vp8' }],
    ['encoders that take nothing: the recorder', { recorder: ['video/mp4'] }, false, { kind: 'recorder', mime: 'video/mp4' }],
    ['neither', { codecs: false }, false, null],
  ])('%s', async (_label, view, audio, plan) => {
    webView(view);
    expect(await planRecording(shape(audio))).toEqual(plan);
  });

  it('sets the media engine up with a format question before the first encoder question', async () => {
    const order: string[] = [];
    const asked = webView({ video: ['avc1'] });
    vi.stubGlobal('document', {
      createElement: (tag: string) => ({ canPlayType: (type: string) => (order.push(`${tag} canPlayType ${type}`), 'maybe') }),
    });
    const isConfigSupported = VideoEncoder.isConfigSupported;
    VideoEncoder.isConfigSupported = (c) => (order.push('isConfigSupported'), isConfigSupported(c));
    // A fresh page: nothing has used media yet.
    vi.resetModules();
    const fresh = await import('./recording');
    await fresh.planRecording(shape(false));
    await fresh.planRecording(shape(false));
    expect(asked).toEqual(['avc1.42E01F', 'avc1.42E01F']);
    expect(order).toEqual(['video canPlayType video/mp4', 'isConfigSupported', 'isConfigSupported']);
  });

  it.each([
    [640, 480, 'avc1.42E01E'],
    [1280, 720, 'avc1.42E01F'],
    [1920, 1080, 'avc1.42E028'],
    [3840, 2160, 'avc1.42E033'],
  ])('names H.264 at %i x %i %s', (w, h, codec) => {
    expect(h264Codec(w, h)).toBe(codec);
  });
});
