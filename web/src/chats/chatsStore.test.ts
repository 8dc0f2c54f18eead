import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, serveRoutes, type MockNative, type Route } from '../test/mockNative';
import { resetTelemetry, telemetrySnapshot } from '../telemetry/telemetry';
import { chatsStore } from './chatsStore';
import { appendMessage, getChatState, resetChatStates } from './chatState';
import { INTERRUPTED_UPLOAD, loadChat } from './loadChat';
import { forgetAllSyncs } from './messageSync';
import { pendingUploads } from './running';
import type { ChatEntry, ChatMessage } from './types';

let native: MockNative;
let routes: Record<string, Route>;

const chat = (id: string, updatedAt: string, title = id): ChatEntry => ({ id, title, updatedAt, status: 'idle' });
const LIST = [chat('a', '2025-01-01T00:00:00Z'), chat('b', '2025-03-01T00:00:00Z'), chat('c', '2025-02-01T00:00:00Z')];
const ids = () => chatsStore.getSnapshot().chats.map((c) => c.id);
const apiCalls = () => native.callsOf('api').map((c) => c.args as { method: string; path: string; body: string | null });

beforeEach(() => {
  resetTelemetry();
  resetChatStates();
  forgetAllSyncs();
  chatsStore.reset();
  native = installMockNative();
  routes = {};
  serveRoutes(native, routes);
  chatsStore.hydrate(LIST.map((c) => ({ ...c })));
});
afterEach(() => vi.useRealTimers());

describe('chat list', () => {
  it('orders newest first and ignores the very same list twice', () => {
    expect(ids()).toEqual(['b', 'c', 'a']);
    const list = [chat('z', '2026-01-01T00:00:00Z')];
    chatsStore.hydrate(list);
    chatsStore.touch('z');
    const afterTouch = chatsStore.getSnapshot();
    chatsStore.hydrate(list);
    expect(chatsStore.getSnapshot()).toBe(afterTouch);
  });

  it.each([
    ['the service refuses', { status: 500 }],
    ['the service is unreachable', () => {
      throw 'Velmora could not be reached. Check your connection.';
    }],
  ])('rename puts the old title back when %s', async (_label, route) => {
    routes['PATCH /api/dashboard-chats/a'] = route as never;
    const done = chatsStore.rename('a', 'Dock camera');
    expect(chatsStore.find('a')?.title).toBe('Dock camera');
    await expect(done).resolves.toBe(false);
    expect(chatsStore.find('a')?.title).toBe('a');
  });

  it.each([
    ['   ', null],
    ['\n\t', null],
    ['  Night   shift \n review ', 'Night shift review'],
    ['x'.repeat(200), 'x'.repeat(80)],
  ])('rename of %j sends %j', async (title, sent) => {
    const ok = await chatsStore.rename('a', title);
    expect(ok).toBe(sent !== null);
    const patches = apiCalls().filter((c) => c.method === 'PATCH');
    expect(patches.map((c) => JSON.parse(c.body!).title)).toEqual(sent === null ? [] : [sent]);
  });

  it('remove puts the chat back in order when the service refuses', async () => {
    routes['DELETE /api/dashboard-chats/c'] = { status: 500 };
    const done = chatsStore.remove('c');
    expect(ids()).toEqual(['b', 'a']);
    await expect(done).resolves.toBe(false);
    expect(ids()).toEqual(['b', 'c', 'a']);
    expect(telemetrySnapshot().queue.map((e) => e.name)).not.toContain('chat_deleted');
  });

  it.each([200, 404])('remove answered %i counts as done', async (status) => {
    routes['DELETE /api/dashboard-chats/c'] = { status };
    await expect(chatsStore.remove('c')).resolves.toBe(true);
    expect(ids()).toEqual(['b', 'a']);
  });

  it('create puts the new chat first and records it', async () => {
    routes['POST /api/dashboard-chats'] = { status: 200, body: { chat: chat('n', '2020-01-01T00:00:00Z', 'New chat') } };
    const created = await chatsStore.create();
    expect(created?.id).toBe('n');
    expect(ids()).toEqual(['n', 'b', 'c', 'a']);
    expect(apiCalls().at(-1)?.body).toBe('{}');
    expect(telemetrySnapshot().queue.at(-1)).toMatchObject({ name: 'chat_created', props: { chatId: 'n' } });
  });
});

describe('loading a chat', () => {
  const upload = (seq: number, state: 'uploading' | 'uploaded'): ChatMessage => ({
    seq,
    role: 'user',
    content: { type: 'upload', fileName: 'dock.mp4', fileSizeBytes: 10, state },
  });

  it('marks an interrupted upload failed and writes that back', async () => {
    vi.useFakeTimers();
    routes['GET /api/dashboard-chats/a'] = {
      status: 200,
      body: { chat: { messages: [upload(0, 'uploading'), upload(1, 'uploading')], indexId: 'ix' } },
    };
    pendingUploads.set('a:1', { file: {} as never, abort: new AbortController() });
    await loadChat('a');
    const st = getChatState('a');
    expect(st.state).toBe('ready');
    expect(st.messages.map((m) => (m.content as { state: string }).state)).toEqual(['failed', 'uploading']);
    expect(st.messages[0].content).toMatchObject({ error: INTERRUPTED_UPLOAD });
    await vi.advanceTimersByTimeAsync(500);
    const put = apiCalls().find((c) => c.method === 'PUT')!;
    expect(JSON.parse(put.body!).messages.map((m: ChatMessage) => m.seq)).toEqual([0]);
    pendingUploads.clear();
  });

  it.each([
    [404, 'missing'],
    [500, 'error'],
  ])('a chat answered %i reads as %s', async (status, state) => {
    routes['GET /api/dashboard-chats/a'] = { status };
    await loadChat('a');
    expect(getChatState('a').state).toBe(state);
  });

  it('shares one running load and numbers a first message 0', async () => {
    routes['GET /api/dashboard-chats/b'] = { status: 200, body: { chat: { messages: [], indexId: null } } };
    const [one, two] = [loadChat('b'), loadChat('b')];
    await Promise.all([one, two]);
    expect(apiCalls().filter((c) => c.path === '/api/dashboard-chats/b')).toHaveLength(1);
    expect(appendMessage('b', 'user', { type: 'text', text: 'hi' })).toBe(0);
    expect(appendMessage('b', 'assistant', { type: 'text', text: 'hello' })).toBe(1);
  });
});
