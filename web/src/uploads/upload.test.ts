import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, reply, serveRoutes, type MockNative, type Route } from '../test/mockNative';
import { resetTelemetry } from '../telemetry/telemetry';
import { chatsStore } from '../chats/chatsStore';
import { getChatState, initEmptyChat, resetChatStates, setAccountSummary, updateMessages } from '../chats/chatState';
import { forgetAllSyncs } from '../chats/messageSync';
import { cleanFileName } from '../chats/titles';
import type { ChatMessage } from '../chats/types';
import { MAX_VIDEO_BYTES, validateVideoFile } from './validate';
import { retryUpload, runUpload } from './attach';
import { ensureChatIndex, uploadVideo, UploadError } from './transfer';
import { messageKey, pendingUploads, type UploadHandle } from '../chats/running';
import { isWatched, stopAllWatches, watchIndexing } from '../chats/indexing';

let native: MockNative;
let routes: Record<string, Route>;

const FILE = { id: 'f1', name: 'dock.mp4', size: 1000, type: 'video/mp4', lastModified: 0, path: '/v/dock.mp4' };
const calls = (method: string, path: string) =>
  native
    .callsOf('api')
    .map((c) => c.args as { method: string; path: string; body: string | null })
    .filter((c) => c.method === method && c.path === path);

beforeEach(() => {
  resetTelemetry();
  resetChatStates();
  forgetAllSyncs();
  chatsStore.reset();
  pendingUploads.clear();
  setAccountSummary(null);
  native = installMockNative();
  routes = {};
  serveRoutes(native, routes);
});
afterEach(() => {
  stopAllWatches();
  vi.useRealTimers();
});

describe('file names and checks', () => {
  it.each([
    ['dock_walk-through.mp4', 'dock walk through'],
    ['__--.mov', 'Video'],
    ['.hidden', '.hidden'],
    ['night shift.final.mkv', 'night shift.final'],
    ['no-extension', 'no extension'],
    ['  spaced _ name .mp4', 'spaced name'],
  ])('cleanFileName(%j) is %j', (name, clean) => {
    expect(cleanFileName(name)).toBe(clean);
  });

  it.each([
    [{ type: 'video/mp4', size: MAX_VIDEO_BYTES }, null],
    [{ type: 'video/mp4', size: MAX_VIDEO_BYTES + 1 }, 'Videos can be up to 2 GB.'],
    [{ type: 'video/quicktime', size: 0 }, 'That file is empty.'],
    [{ type: 'application/octet-stream', size: 10 }, "That file isn't a video. Choose an MP4, MOV or similar."],
    [{ type: '', size: 10 }, "That file isn't a video. Choose an MP4, MOV or similar."],
  ])('validateVideoFile(%j)', (file, sentence) => {
    expect(validateVideoFile(file)).toBe(sentence);
  });
});

describe('uploadVideo', () => {
  const presigned = { status: 200, body: { presignedUrl: 'https://b.s3.test/k?sig', storageKey: 'k1' } };

  it.each([
    ['presign unreachable', () => Promise.reject('no network'), "Couldn't reach the server. Try again.", undefined],
    ['presign refused with a sentence', { status: 403, body: { error: 'Uploads are paused.' } }, 'Uploads are paused.', undefined],
    ['presign without an address', { status: 200, body: {} }, "Couldn't start the upload.", undefined],
  ])('%s', async (_label, answer, sentence, code) => {
    routes['POST /api/upload/presign'] = answer as never;
    const err = await uploadVideo({ indexId: 'i', file: FILE, durationSec: 3 }).catch((e) => e);
    expect(err).toBeInstanceOf(UploadError);
    expect([err.message, err.code]).toEqual([sentence, code]);
    expect(native.callsOf('upload_file')).toHaveLength(0);
  });

  it.each([
    [{ status: 402, body: {} }, "You've used your free indexing minutes. Add balance to keep indexing.", 'insufficient_balance'],
    [{ status: 500, body: { error: 'Storage hiccup.' } }, 'Storage hiccup.', undefined],
    [{ status: 200, body: {} }, "Couldn't save the video.", undefined],
  ])('a failed completion (%j) keeps the storage key', async (answer, sentence, code) => {
    routes['POST /api/upload/presign'] = presigned;
    routes['POST /api/upload/complete'] = answer;
    const err = await uploadVideo({ indexId: 'i', file: FILE, durationSec: 3 }).catch((e) => e);
    expect([err.message, err.code, err.storageKey]).toEqual([sentence, code, 'k1']);
  });

  it('a transfer cancelled before it starts reports "Upload cancelled." without reaching the shell', async () => {
    const abort = new AbortController();
    routes['POST /api/upload/presign'] = async () => {
      abort.abort();
      return reply(200, presigned.body);
    };
    const err = await uploadVideo({ indexId: 'i', file: FILE, durationSec: 3, signal: abort.signal }).catch((e) => e);
    expect([err.message, err.code]).toEqual(['Upload cancelled.', 'aborted']);
    expect(native.callsOf('upload_file')).toHaveLength(0);
  });

  it('with a storage key skips the transfer and completes at once', async () => {
    routes['POST /api/upload/complete'] = { status: 200, body: { video: { id: 'v1' } } };
    const stored: string[] = [];
    const r = await uploadVideo({ indexId: 'i', file: FILE, durationSec: null, storageKey: 'k0', onStored: (k) => stored.push(k) });
    expect(r).toEqual({ videoId: 'v1', storageKey: 'k0' });
    expect(stored).toEqual(['k0']);
    expect(calls('POST', '/api/upload/presign')).toHaveLength(0);
    expect(JSON.parse(calls('POST', '/api/upload/complete')[0].body!)).toMatchObject({ storageKey: 'k0', durationSec: null });
  });
});

describe('the chat index', () => {
  it('is asked for once when two uploads need it at the same time, and then kept', async () => {
    initEmptyChat('c');
    let answer!: () => void;
    routes['POST /api/dashboard-chats/c/index'] = () =>
      new Promise((resolve) => (answer = () => resolve(reply(200, { indexId: 'ix' }))));
    const both = Promise.all([ensureChatIndex('c'), ensureChatIndex('c')]);
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer();
    expect(await both).toEqual(['ix', 'ix']);
    expect(await ensureChatIndex('c')).toBe('ix');
    expect(calls('POST', '/api/dashboard-chats/c/index')).toHaveLength(1);
    expect(getChatState('c').indexId).toBe('ix');
  });

  it.each([
    [404, 'This chat no longer exists.'],
    [500, "Couldn't prepare this chat for upload. Try again."],
  ])('an index answer of %i fails with "%s", and the next upload asks again', async (status, sentence) => {
    initEmptyChat('c');
    routes['POST /api/dashboard-chats/c/index'] = { status };
    await expect(ensureChatIndex('c')).rejects.toThrow(sentence);
    await expect(ensureChatIndex('c')).rejects.toThrow(sentence);
    expect(calls('POST', '/api/dashboard-chats/c/index')).toHaveLength(2);
  });
});

describe('running an upload', () => {
  const uploadMessage = (state: 'uploading' | 'failed'): ChatMessage => ({
    seq: 0,
    role: 'user',
    content: { type: 'upload', fileName: FILE.name, fileSizeBytes: FILE.size, state },
  });

  function chatWithUpload(state: 'uploading' | 'failed', durationSec = 30) {
    initEmptyChat('c');
    updateMessages('c', () => [uploadMessage(state)]);
    const handle: UploadHandle = { file: FILE, abort: new AbortController(), durationSec };
    pendingUploads.set(messageKey('c', 0), handle);
    return handle;
  }

  it('refuses a video the balance cannot pay for, before anything is sent', async () => {
    chatWithUpload('uploading', 600);
    setAccountSummary({ developer: false, unlimited: false, prepaidBalanceUsd: 0, freeMinutesLeft: 5, freeMinutesTotal: 30 });
    await runUpload('c', 0);
    expect(getChatState('c').messages[0].content).toMatchObject({
      state: 'failed',
      code: 'insufficient_balance',
      error: 'This video is 10 min and you have 5 free min and $0.00 balance. Add at least $10 to index it.',
    });
    expect(native.callsOf('api')).toHaveLength(0);
    expect(getChatState('c').local[0]).toMatchObject({ phase: 'idle', retryable: true });
  });

  it('ignores progress that arrives after the upload ended', async () => {
    chatWithUpload('uploading');
    routes['POST /api/dashboard-chats/c/index'] = { status: 200, body: { indexId: 'ix' } };
    routes['POST /api/upload/presign'] = { status: 200, body: { presignedUrl: 'https://b/k', storageKey: 'k' } };
    routes['POST /api/upload/complete'] = { status: 200, body: { video: { id: 'v1' } } };
    let late!: (n: number) => void;
    native.handle('upload_file', (args: { onProgress: { onmessage: (n: number) => void } }) => {
      args.onProgress.onmessage(500);
      late = (n) => args.onProgress.onmessage(n);
      return null;
    });
    await runUpload('c', 0);
    expect(getChatState('c').local[0]).toMatchObject({ phase: 'idle', progress: 100 });
    late(10);
    expect(getChatState('c').local[0]).toMatchObject({ phase: 'idle', progress: 100 });
    expect(getChatState('c').messages.map((m) => m.content.type)).toEqual(['upload', 'index-status']);
    expect(getChatState('c').messages[0].content).toMatchObject({ state: 'uploaded', videoId: 'v1' });
    expect(isWatched('c')).toBe(true);
  });

  it('retries only a failed upload with nothing running', async () => {
    const handle = chatWithUpload('uploading');
    expect(retryUpload('c', 0)).toBe(false); // still uploading
    updateMessages('c', () => [uploadMessage('failed')]);
    handle.running = true;
    expect(retryUpload('c', 0)).toBe(false); // its run has not ended yet
    handle.running = false;
    routes['POST /api/dashboard-chats/c/index'] = { status: 500 };
    expect(retryUpload('c', 0)).toBe(true);
    expect(retryUpload('c', 0)).toBe(false); // a second press while it runs
    await vi.waitFor(() => expect(getChatState('c').messages[0].content).toMatchObject({ state: 'failed' }));
    expect(calls('POST', '/api/dashboard-chats/c/index')).toHaveLength(1);
  });
});

describe('indexing watches', () => {
  it('stop polling for good when the session ends', async () => {
    vi.useFakeTimers();
    initEmptyChat('c');
    routes['GET /api/dashboard-chats/c/status'] = { status: 200, body: { videos: [{ id: 'v', status: 'PROCESSING' }] } };
    watchIndexing('c');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(calls('GET', '/api/dashboard-chats/c/status')).toHaveLength(1);
    stopAllWatches();
    expect(isWatched('c')).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls('GET', '/api/dashboard-chats/c/status')).toHaveLength(1);
  });
});
