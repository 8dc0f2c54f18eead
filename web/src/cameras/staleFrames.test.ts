// A hosted network camera whose stream stops: the runner sends each picture once and calls
// the stream interrupted once no new picture has come for two frame intervals.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, reply, type MockNative } from '../test/mockNative';
import { fakeCanvas, fakeVideo, paint } from '../test/fakeMedia';
import { hostIdentity } from './hostIdentity';
import { cameraRunners, engineEnv, startRunner, stopAllRunners, tickRunner } from './runners';
import { runnerStatusOf } from './runnerStatus';
import type { Camera } from './types';

let native: MockNative;
let frameAnswers: Array<() => unknown>;
const original = { ...engineEnv };
const players: Array<{ detached: boolean }> = [];

const frameCalls = () => native.callsOf('api').filter((c) => (c.args as { path: string }).path.endsWith('/frames'));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-04T12:00:00Z') });
  localStorage.clear();
  native = installMockNative();
  stopAllRunners();
  paint(0);
  frameAnswers = [];
  players.length = 0;
  native.handle('rtsp_start', () => 'velmora-rtsp://localhost/cam-1/stream.m3u8');
  native.handle('api', (args: { path: string }) => {
    if (args.path.endsWith('/frames') && frameAnswers.length) return frameAnswers.shift()!();
    return reply(200, { summary: { active: false } });
  });
  // The network picture is the element's: it advances with its current time.
  Object.assign(engineEnv, {
    createVideo: fakeVideo,
    createCanvas: fakeCanvas,
    ticker: () => ({ stop() {} }),
    playNetwork: (video: HTMLVideoElement) => {
      const p = { detached: false };
      players.push(p);
      return {
        picture: () => ({ image: video, width: video.videoWidth, height: video.videoHeight }),
        position: () => video.currentTime,
        wake() {},
        detach: () => (p.detached = true),
      };
    },
  });
});

afterEach(() => {
  stopAllRunners();
  Object.assign(engineEnv, original);
  vi.useRealTimers();
});

describe('a network camera whose stream stops', () => {
  it.each([
    ['answered', () => reply(200, { summary: { active: false } }), [0.5, 2.5, 4], { status: 'watching', error: null }],
    ['refused', () => reply(500, {}), [0.5, 4], { status: 'error', error: "Couldn't analyse the camera. Retrying…" }],
  ])('sends no picture twice and is interrupted after two frame intervals (frames %s)', async (_label, answer, sent, before) => {
    const camera = { id: 'cam-1', name: 'Gate', workflow: 'ppe', config: { intervalSec: 2 }, zone: null, enabled: true, hostId: hostIdentity().hostId };
    await startRunner(camera as Camera, { kind: 'network', url: 'rtsp://10.0.0.5/live' });
    frameAnswers = Array.from({ length: 10 }, () => answer);
    const runner = cameraRunners.get('cam-1')!;
    const video = runner.video as { currentTime: number };
    /** The picture's time of each frame sent. */
    const sentAt: number[] = [];
    const step = async (advance: boolean) => {
      if (advance) video.currentTime += 0.5;
      const count = frameCalls().length;
      await tickRunner(runner);
      if (frameCalls().length > count) sentAt.push(video.currentTime);
      await vi.advanceTimersByTimeAsync(500);
    };
    for (let i = 0; i < 8; i++) await step(true);
    // The stream stops: its last picture goes out once, when a frame is due, and no more.
    for (let i = 0; i < 7; i++) await step(false);
    expect(sentAt).toEqual(sent);
    expect(runnerStatusOf('cam-1')).toMatchObject(before);
    await step(false);
    expect(runnerStatusOf('cam-1')).toMatchObject({
      status: 'error',
      error: "The camera's stream was interrupted. Reconnecting…",
      videoSrc: null,
    });
    expect(players[0].detached).toBe(true);
    expect(sentAt).toEqual(sent);
  });
});
