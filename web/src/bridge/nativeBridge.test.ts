import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, LOOPBACK, reply, type MockNative } from '../test/mockNative';
import {
  apiFetch,
  diagLog,
  firstCodePoints,
  installUpdate,
  mediaPathFromUrl,
  mediaUrl,
  reloadIntentionally,
  reportPageLoaded,
  resetDiagLimiter,
  saveSegment,
  uploadFile,
} from './nativeBridge';

let native: MockNative;

beforeEach(() => {
  native = installMockNative();
});

describe('apiFetch', () => {
  it.each([
    ['delete', 'DELETE'],
    ['Patch', 'PATCH'],
    [undefined, 'GET'],
  ])('sends method %s as %s, with only method, path and body', async (method, sent) => {
    native.handle('api', () => reply(200, '{}'));
    await apiFetch('/api/dashboard-chats/x', {
      method,
      headers: { 'X-Other': '1' },
      cache: 'no-store',
      keepalive: true,
    });
    expect(native.callsOf('api')[0].args).toEqual({ method: sent, path: '/api/dashboard-chats/x', body: null });
  });

  it.each([
    ['a string', '{"a":1}', '{"a":1}'],
    ['null', null, null],
    ['a number', 42, '42'],
  ])('sends %s as body text', async (_label, body, sent) => {
    native.handle('api', () => reply(200, '{}'));
    await apiFetch('/api/x', { method: 'POST', body });
    expect((native.callsOf('api')[0].args as { body: unknown }).body).toBe(sent);
  });

  it.each([101, 103, 204, 205, 304])('answers status %i without a body', async (status) => {
    native.handle('api', () => reply(status, 'ignored'));
    const res = await apiFetch('/api/x');
    expect(res.status).toBe(status);
    expect(res.body).toBeNull();
    expect(res.ok).toBe(status === 204 || status === 205);
    expect(await res.text()).toBe('');
  });

  it('answers other statuses with the body, a JSON content type and ok for 2xx only', async () => {
    native.handle('api', (args: { path: string }) =>
      args.path.endsWith('ok') ? reply(200, { v: 1 }) : reply(402, { error: 'Out of balance', code: 'insufficient_balance' }),
    );
    const good = await apiFetch('/api/ok');
    expect([good.ok, good.headers.get('content-type'), await good.json()]).toEqual([true, 'application/json', { v: 1 }]);
    const bad = await apiFetch('/api/bad');
    expect([bad.ok, bad.status, await bad.json()]).toEqual([false, 402, { error: 'Out of balance', code: 'insufficient_balance' }]);
  });

  it('rejects with the relay sentence unchanged', async () => {
    native.handle('api', () => {
      throw 'Request not allowed';
    });
    await expect(apiFetch('/api/other')).rejects.toBe('Request not allowed');
  });

  it('rejects an already aborted call without invoking anything', async () => {
    const ctrl = new AbortController();
    ctrl.abort();
    const err = await apiFetch('/api/x', { signal: ctrl.signal }).catch((e) => e);
    expect(err).toBeInstanceOf(DOMException);
    expect([err.name, err.message]).toEqual(['AbortError', 'Aborted']);
    expect(native.calls).toHaveLength(0);
  });

  it('rejects at once when aborted during the call, and drops the late reply', async () => {
    let answer!: (v: unknown) => void;
    native.handle('api', () => new Promise((r) => (answer = r)));
    const ctrl = new AbortController();
    const call = apiFetch('/api/x', { signal: ctrl.signal });
    await Promise.resolve();
    ctrl.abort();
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
    answer(reply(200, '{}'));
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('diagLog', () => {
  beforeEach(() => {
    resetDiagLimiter();
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('lets 120 lines through per fixed 60 s window', () => {
    for (let i = 0; i < 121; i++) diagLog('ui', `line ${i}`);
    expect(native.callsOf('diag_log')).toHaveLength(120);
    vi.setSystemTime(1_000_000 + 60_000);
    diagLog('ui', 'still the same window');
    expect(native.callsOf('diag_log')).toHaveLength(120);
    vi.setSystemTime(1_000_000 + 60_001);
    diagLog('ui', 'new window');
    expect(native.callsOf('diag_log').at(-1)?.args).toEqual({ tag: 'ui', message: 'new window' });
  });

  it('keeps the first 500 code points without splitting a character', () => {
    const text = 'a'.repeat(499) + '😀😀';
    diagLog('ui', text);
    const sent = (native.callsOf('diag_log')[0].args as { message: string }).message;
    expect(sent).toBe('a'.repeat(499) + '😀');
    expect(firstCodePoints('😀é', 5)).toBe('😀é');
  });

  it('never throws when the native side fails', () => {
    native.handle('diag_log', () => {
      throw 'broken';
    });
    expect(() => diagLog('ui', 'x')).not.toThrow();
  });
});

describe('media addresses', () => {
  it.each([
    '/api/videos/v1/stream',
    '/api/videos/clip?videoId=a%2Fb&start=1.5&end=9',
    '/api/videos/é ü/#frag',
  ])('mediaPathFromUrl(mediaUrl(%s)) gives the path back', (path) => {
    const url = mediaUrl(path);
    expect(url.startsWith(`${LOOPBACK}/velmora-media/`)).toBe(true);
    expect(mediaPathFromUrl(url)).toBe(path);
  });

  it.each([
    ['velmora-media://localhost/%2Fapi%2Fx', '/api/x'],
    ['http://velmora-media.localhost/%2Fapi%2Fx', '/api/x'],
    ['https://velmora-media.localhost/%2Fapi%2Fx%3Fa%3D1', '/api/x?a=1'],
    ['velmora-media://localhost/%E0%A4%A', null],
    [`${LOOPBACK}/velmora-media/%ZZ`, null],
    [`${LOOPBACK}/asset/%2Fhome%2Fa.mp4`, null],
    ['asset://localhost/%2Fapi%2Fx', null],
    ['https://example.com/%2Fapi%2Fx', null],
  ])('reads %s as %s', (url, path) => {
    expect(mediaPathFromUrl(url)).toBe(path);
  });
});

describe('uploadFile', () => {
  it.each([
    [0, [10, 20], [1, 1]],
    [200, [50, 200, 400], [0.25, 1, 1]],
  ])('reports progress for a file of %i bytes', async (size, sent, expected) => {
    native.handle('upload_file', (args: { onProgress: { onmessage: (n: number) => void } }) => {
      for (const n of sent) args.onProgress.onmessage(n);
      return null;
    });
    const seen: number[] = [];
    const file = { id: 'f1', name: 'a.mp4', size, type: 'video/mp4', lastModified: 0, path: '/a.mp4' };
    await uploadFile(file, 'https://store/put', (p) => seen.push(p));
    expect(seen).toEqual(expected);
    expect(native.callsOf('upload_file')[0].args).toMatchObject({ fileId: 'f1', url: 'https://store/put', contentType: 'video/mp4' });
  });

  it('cancels the native transfer when aborted', async () => {
    let finish!: () => void;
    native.handle('upload_file', () => new Promise<void>((r) => (finish = r)));
    const ctrl = new AbortController();
    const file = { id: 'f2', name: 'a.mp4', size: 5, type: 'video/mp4', lastModified: 0, path: '/a.mp4' };
    const done = uploadFile(file, 'u', () => undefined, ctrl.signal);
    ctrl.abort();
    finish();
    await done;
    expect(native.callsOf('cancel_upload').map((c) => c.args)).toEqual([{ fileId: 'f2' }]);
  });

  it('rejects "aborted" without invoking anything when aborted before it started', async () => {
    const ctrl = new AbortController();
    ctrl.abort();
    const file = { id: 'f3', name: 'a.mp4', size: 5, type: 'video/mp4', lastModified: 0, path: '/a.mp4' };
    await expect(uploadFile(file, 'u', () => undefined, ctrl.signal)).rejects.toBe('aborted');
    expect(native.calls).toEqual([]);
  });
});

describe('installUpdate', () => {
  it('passes progress on while the install runs and drops what arrives after it failed', async () => {
    let channel!: { onmessage: (m: unknown) => void };
    let fail!: (sentence: string) => void;
    native.handle('install_update', (args: { onProgress: { onmessage: (m: unknown) => void } }) => {
      channel = args.onProgress;
      return new Promise((_, reject) => (fail = reject));
    });
    const seen: number[] = [];
    const done = installUpdate((p) => seen.push(p)).catch((e: unknown) => e);
    for (const m of [12.4, 'not a number', 57.5]) channel.onmessage(m);
    fail('The update is larger than expected.');
    expect(await done).toBe('The update is larger than expected.');
    channel.onmessage(99);
    expect(seen).toEqual([12.4, 57.5]);
  });
});

describe('raw bytes and reloads', () => {
  it('sends a recorded piece as raw bytes with its extension header', async () => {
    await saveSegment(new Blob([new Uint8Array([1, 2, 3])]), 'webm');
    const call = native.callsOf('save_segment')[0];
    expect(call.args).toEqual(new Uint8Array([1, 2, 3]));
    expect(call.options).toEqual({ headers: { 'x-ext': 'webm' } });
  });

  it('reports an intentional reload once', () => {
    reloadIntentionally();
    reportPageLoaded();
    reportPageLoaded();
    expect(native.callsOf('page_loaded').map((c) => c.args)).toEqual([{ intentional: true }, { intentional: false }]);
  });
});
