import { beforeEach, describe, expect, it } from 'vitest';
import { installMockNative, serveRoutes, type MockNative, type Route } from '../test/mockNative';
import { localVideoUrl } from '../bridge/nativeBridge';
import { UploadError } from './transfer';
import { uploadLiveSegment } from './liveSegment';

let native: MockNative;
let routes: Record<string, Route>;

const STORED = { id: 'f9', name: 'live-1772625600000-abcdef.webm', size: 2048, type: 'video/webm', lastModified: 0, path: '/cache/live/p.webm' };
const piece = (type: string) => ({
  chatId: 'c 1',
  indexId: 'i1',
  blob: new Blob([new Uint8Array(2048)], { type }),
  startedAt: '2026-03-04T12:00:00.000Z',
  durationSec: 60.4,
  camera: 'Desk',
});
const bodies = (path: string) =>
  native
    .callsOf('api')
    .map((c) => c.args as { path: string; body: string })
    .filter((c) => c.path === path)
    .map((c) => JSON.parse(c.body));

beforeEach(() => {
  native = installMockNative();
  routes = {
    'POST /api/upload/presign': { status: 200, body: { presignedUrl: 'https://b.s3.test/k?sig', storageKey: 'k1' } },
    'POST /api/dashboard-chats/c%201/live': { status: 200, body: { video: { id: 'v7' } } },
  };
  serveRoutes(native, routes);
  native.handle('save_segment', () => STORED);
});

describe('uploadLiveSegment', () => {
  it.each([
    ['video/webm;codecs=vp9', 'webm', 'video/webm'],
    ['video/mp4;codecs=avc1', 'mp4', 'video/mp4'],
    ['', 'webm', 'video/webm'],
  ])('stores a %j piece as %s, then uploads and registers it as %s', async (type, ext, mimeType) => {
    expect(await uploadLiveSegment(piece(type))).toEqual({ videoId: 'v7' });

    const [save] = native.callsOf('save_segment');
    expect(save.args).toBeInstanceOf(Uint8Array);
    expect((save.args as Uint8Array).length).toBe(2048);
    expect(save.options).toEqual({ headers: { 'x-ext': ext } });
    expect(bodies('/api/upload/presign')).toEqual([{ indexId: 'i1', fileName: STORED.name, mimeType, fileSizeBytes: 2048 }]);
    expect(native.callsOf('upload_file').map((c) => c.args)).toMatchObject([
      { fileId: 'f9', url: 'https://b.s3.test/k?sig', contentType: mimeType },
    ]);
    expect(bodies('/api/dashboard-chats/c%201/live')).toEqual([
      { storageKey: 'k1', mimeType, fileSizeBytes: 2048, durationSec: 60.4, startedAt: '2026-03-04T12:00:00.000Z', camera: 'Desk' },
    ]);
    expect(native.callsOf('remember_local_video').map((c) => c.args)).toEqual([{ fileId: 'f9', videoId: 'v7' }]);
    expect(localVideoUrl('v7')).toContain(encodeURIComponent(STORED.path));
  });

  const fails = (e: unknown) => () => {
    throw e;
  };
  it.each([
    ['the piece cannot be stored', { save: fails('Couldn\'t save the segment') }, "Couldn't save the segment", undefined],
    ['storing breaks without a sentence', { save: fails(new Error('x')) }, "Couldn't save this part of the feed.", undefined],
    ['presign is unreachable', { presign: () => Promise.reject('down') }, "Couldn't reach the server.", undefined],
    ['presign is refused', { presign: { status: 403, body: { error: 'Uploads are paused.' } } }, 'Uploads are paused.', undefined],
    ['presign gives no address', { presign: { status: 200, body: {} } }, "Couldn't start the upload.", undefined],
    ['the transfer fails', { upload: fails('The connection dropped.') }, 'The connection dropped.', undefined],
    ['registering is unreachable', { live: () => Promise.reject('down') }, "Couldn't reach the server.", undefined],
    ['the balance ran out', { live: { status: 402, body: {} } }, 'Your balance ran out, so the live feed stopped.', 'insufficient_balance'],
    ['registering is refused', { live: { status: 409, body: { error: 'This chat is closed.' } } }, 'This chat is closed.', undefined],
    ['registering gives no video', { live: { status: 200, body: {} } }, "Couldn't save this part of the feed.", undefined],
  ])('fails with its sentence when %s', async (_label, step, sentence, code) => {
    const s = step as { save?: () => unknown; presign?: Route; upload?: () => unknown; live?: Route };
    if (s.save) native.handle('save_segment', s.save);
    if (s.upload) native.handle('upload_file', s.upload);
    if (s.presign) routes['POST /api/upload/presign'] = s.presign;
    if (s.live) routes['POST /api/dashboard-chats/c%201/live'] = s.live;
    const err = await uploadLiveSegment(piece('video/webm')).catch((e) => e);
    expect(err).toBeInstanceOf(UploadError);
    expect([err.message, err.code]).toEqual([sentence, code]);
    expect(native.callsOf('remember_local_video')).toHaveLength(0);
  });
});
