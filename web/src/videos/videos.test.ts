import { beforeEach, describe, expect, it } from 'vitest';
import { installMockNative } from '../test/mockNative';
import { rememberLocalVideo } from '../bridge/nativeBridge';
import type { ChatMessage } from '../chats/types';
import { clipRange } from './clipRange';
import { clipPath, clipUrl, videoUrl } from './media';
import { momentsOfVideo } from './moments';
import { formatBytes, formatTime, parseTime } from './videos';

beforeEach(() => {
  installMockNative();
});

describe('times and sizes', () => {
  it.each([
    ['75', 75],
    ['1:15', 75],
    ['1:02:03', 3723],
    [' 0:05 ', 5],
    ['1.5', 1.5],
    ['', null],
    ['1:-5', null],
    ['a:10', null],
    ['1:2:3:4', null],
    ['1:', null],
  ])('parseTime(%j) is %j', (text, seconds) => {
    expect(parseTime(text)).toBe(seconds);
  });

  it.each([
    [0, '0:00'],
    [59.6, '1:00'],
    [-3, '0:00'],
    [3599, '59:59'],
    [3723, '1:02:03'],
  ])('formatTime(%j) is %j', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });

  it.each([
    [0, null],
    [undefined, null],
    [100, '1 KB'],
    [1536, '2 KB'],
    [1024 ** 2 * 1.25, '1.3 MB'],
    [1024 ** 3 * 2, '2.00 GB'],
  ])('formatBytes(%j) is %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    ['0:00', '5:00', { ok: true, startSec: 0, endSec: 300 }],
    ['0:00', '5:01', { ok: false, error: 'Clips can be up to 5 minutes.' }],
    ['1:00', '1:00', { ok: false, error: 'The end must be later than the start.' }],
    ['x', '1:00', { ok: false, error: 'Enter times as m:ss.' }],
    ['1:00', '', { ok: false, error: 'Enter times as m:ss.' }],
  ])('a clip from %j to %j', (start, end, result) => {
    expect(clipRange(start, end)).toEqual(result);
  });
});

describe('addresses', () => {
  const LOOP = 'http://127.0.0.1:43117/tok3n';
  it('plays a moment from the local copy with a range fragment, else through the service clip', () => {
    const moment = { videoId: 'v/1', startSec: 1.5, endSec: 9 };
    expect(clipPath(moment)).toBe('/api/videos/clip?videoId=v%2F1&startSec=1.5&endSec=9');
    expect(clipUrl(moment)).toBe(`${LOOP}/velmora-media/${encodeURIComponent(clipPath(moment))}`);
    expect(videoUrl('v/1')).toBe(`${LOOP}/velmora-media/${encodeURIComponent('/api/videos/v%2F1/stream')}`);
    rememberLocalVideo({ id: 'f', name: 'a.mp4', size: 1, type: 'video/mp4', lastModified: 0, path: '/home/a.mp4' }, 'v/1');
    const local = `${LOOP}/asset/${encodeURIComponent('/home/a.mp4')}`;
    expect(clipUrl(moment)).toBe(`${local}#t=1.5,9`);
    expect(videoUrl('v/1')).toBe(local);
    expect(videoUrl('v/1', true)).toBe(`${LOOP}/velmora-media/${encodeURIComponent('/api/videos/v%2F1/stream?download=1')}`);
    expect(clipUrl({ videoId: 'sim-gone', startSec: 0, endSec: 1 })).toBe('');
  });
});

describe('moments of a video', () => {
  it('lists each start and end once, from searches and answers, in order', () => {
    const hit = (startSec: number, videoId = 'v') => ({ videoId, startSec, endSec: startSec + 5 });
    const list: ChatMessage[] = [
      { seq: 0, role: 'assistant', content: { type: 'search-results', query: 'a', hits: [hit(20), hit(5), hit(1, 'other')] } },
      { seq: 1, role: 'assistant', content: { type: 'search-results', query: 'b', hits: [hit(20)] } },
      { seq: 2, role: 'assistant', content: { type: 'answer', kind: 'question', question: 'q', text: 't', clips: [hit(5), hit(12)] } },
    ];
    expect(momentsOfVideo(list, 'v').map((m) => m.startSec)).toEqual([5, 12, 20]);
  });
});
