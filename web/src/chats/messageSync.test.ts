import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, reply, type MockNative } from '../test/mockNative';
import { resetDiagLimiter } from '../bridge/nativeBridge';
import { forgetAllSyncs, MessageSync, stopAllSyncs } from './messageSync';
import type { ChatMessage } from './types';

let native: MockNative;
let answer: (batch: ChatMessage[]) => number | Promise<number>;

const text = (seq: number, t = `m${seq}`): ChatMessage => ({ seq, role: 'user', content: { type: 'text', text: t } });
const many = (n: number, suffix = '') => Array.from({ length: n }, (_, i) => text(i, `m${i}${suffix}`));
const puts = () =>
  native
    .callsOf('api')
    .filter((c) => (c.args as { method: string }).method === 'PUT')
    .map((c) => (JSON.parse((c.args as { body: string }).body).messages as ChatMessage[]).map((m) => m.seq));

beforeEach(() => {
  vi.useFakeTimers();
  resetDiagLimiter();
  forgetAllSyncs();
  native = installMockNative();
  answer = () => 200;
  native.handle('api', async (args: { body: string }) => reply(await answer(JSON.parse(args.body).messages), '{}'));
});
afterEach(() => vi.useRealTimers());

describe('MessageSync batching', () => {
  it('sends 100 changed messages as 40, 40 and 20 in seq order, 500 ms after the last change', async () => {
    const s = new MessageSync('chat-1');
    s.sync(many(100).reverse());
    await vi.advanceTimersByTimeAsync(300);
    s.sync(many(100, '!'));
    await vi.advanceTimersByTimeAsync(499);
    expect(puts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const sizes = puts().map((b) => b.length);
    expect(sizes).toEqual([40, 40, 20]);
    expect(puts().flat()).toEqual(Array.from({ length: 100 }, (_, i) => i));
    expect(native.callsOf('api')[0].args).toMatchObject({ path: '/api/dashboard-chats/chat-1/messages' });
  });

  it('sends only what differs from what the service holds', async () => {
    const s = new MessageSync('c');
    s.prime(many(3));
    s.sync([...many(3).slice(0, 2), text(2, 'changed'), text(3)]);
    await vi.advanceTimersByTimeAsync(500);
    expect(puts()).toEqual([[2, 3]]);
    s.sync([...many(2), text(2, 'changed'), text(3)]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(puts()).toHaveLength(1);
  });

  it('flushes within 5 s of the first change even while changes keep coming', async () => {
    const s = new MessageSync('c');
    for (let t = 0; t < 5_000; t += 200) {
      s.sync([text(0, `v${t}`)]);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(puts()).toEqual([[0]]);
  });

  it('sends a message changed during its request again with the new content', async () => {
    let release!: () => void;
    answer = () => new Promise<number>((r) => (release = () => r(200)));
    const s = new MessageSync('c');
    s.sync([text(0, 'first')]);
    await vi.advanceTimersByTimeAsync(500);
    s.sync([text(0, 'second')]);
    answer = () => 200;
    release();
    await vi.advanceTimersByTimeAsync(500);
    const bodies = native.callsOf('api').map((c) => JSON.parse((c.args as { body: string }).body).messages[0].content.text);
    expect(bodies).toEqual(['first', 'second']);
    expect(s.dirty.size).toBe(0);
  });

  it('sends a change back to the stored content while the other version is in flight', async () => {
    let release!: () => void;
    answer = () => new Promise<number>((r) => (release = () => r(200)));
    const s = new MessageSync('c');
    s.prime([text(0, 'stored')]);
    s.sync([text(0, 'draft')]);
    await vi.advanceTimersByTimeAsync(500);
    s.sync([text(0, 'stored')]);
    answer = () => 200;
    release();
    await vi.advanceTimersByTimeAsync(500);
    const bodies = native.callsOf('api').map((c) => JSON.parse((c.args as { body: string }).body).messages[0].content.text);
    expect(bodies).toEqual(['draft', 'stored']);
  });
});

describe('MessageSync failures', () => {
  it('retries after 1.5, 4 and 10 s, then every 60 s and on window focus', async () => {
    answer = () => 503;
    const s = new MessageSync('c');
    s.sync([text(0)]);
    const at: number[] = [];
    const start = Date.now();
    native.handle('api', () => {
      at.push(Date.now() - start);
      return reply(503, '{}');
    });
    await vi.advanceTimersByTimeAsync(500 + 1_500 + 4_000 + 10_000 + 60_000);
    expect(at).toEqual([500, 2_000, 6_000, 16_000, 76_000]);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(at).toHaveLength(6);
    native.handle('api', () => reply(200, '{}'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.dirty.size).toBe(0);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(native.callsOf('api')).toHaveLength(7);
  });

  it('waits the retry delay after a failure even when a change arrived during the request', async () => {
    let finish!: (status: number) => void;
    answer = () => new Promise<number>((r) => (finish = r));
    const s = new MessageSync('c');
    s.sync([text(0, 'first')]);
    await vi.advanceTimersByTimeAsync(500);
    s.sync([text(0, 'second')]);
    await vi.advanceTimersByTimeAsync(500); // its debounce fires while the first request is out
    answer = () => 503;
    finish(503);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(puts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts()).toHaveLength(2);
  });

  it('sends nothing more once stopped, not even the answer of a request that was out', async () => {
    let finish!: (status: number) => void;
    answer = () => new Promise<number>((r) => (finish = r));
    const s = new MessageSync('c');
    s.sync(many(45));
    await vi.advanceTimersByTimeAsync(500);
    stopAllSyncs();
    finish(200);
    await vi.advanceTimersByTimeAsync(100_000);
    s.sync(many(3, 'again'));
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(100_000);
    expect(puts()).toHaveLength(1);
  });

  // A session that ends while a write is out still stores what it changed last (a live feed's
  // end), after that write and once only, while every other writer stops.
  it('finishing sends the last change after the write that was out, once, and nothing after', async () => {
    let finishPut!: (status: number) => void;
    answer = () => new Promise<number>((r) => (finishPut = r));
    const s = new MessageSync('c');
    const other = new MessageSync('d');
    s.sync([text(0, 'recording')]);
    await vi.advanceTimersByTimeAsync(500);
    expect(puts()).toEqual([[0]]);
    s.sync([text(0, 'ended')]);
    other.sync([text(5)]);
    let stored = false;
    void s.finish().then(() => (stored = true));
    stopAllSyncs();
    answer = () => 500;
    finishPut(200);
    await vi.advanceTimersByTimeAsync(0);
    expect(stored).toBe(true);
    const bodies = native.callsOf('api').map((c) => JSON.parse((c.args as { body: string }).body).messages as ChatMessage[]);
    expect(bodies.map((b) => b.map((m) => (m.content as { text: string }).text))).toEqual([['recording'], ['ended']]);
    // Refused, it is not retried: the session is over.
    await vi.advanceTimersByTimeAsync(100_000);
    s.sync([text(0, 'later')]);
    await vi.advanceTimersByTimeAsync(100_000);
    expect(puts()).toHaveLength(2);
  });

  it.each([400, 409])('drops a batch answered %i until its messages change again', async (status) => {
    answer = () => status;
    const s = new MessageSync('c');
    s.sync(many(45));
    await vi.advanceTimersByTimeAsync(500);
    expect(puts()).toHaveLength(1);
    expect([...s.dirty.keys()]).toEqual([40, 41, 42, 43, 44]);
    await vi.advanceTimersByTimeAsync(100_000);
    expect(puts()).toHaveLength(1); // no retry of a refused batch
    answer = () => 200;
    const list = many(45);
    list[3] = text(3, 'again');
    s.sync(list);
    await vi.advanceTimersByTimeAsync(500);
    expect(puts().slice(1).flat()).toEqual(Array.from({ length: 45 }, (_, i) => i));
    expect(s.sent.get(3)).toContain('again');
  });

  it('halves a batch answered 413 down to single messages and drops only one still too large', async () => {
    answer = (batch) => (batch.length > 10 || batch.some((m) => m.seq === 7) ? 413 : 200);
    const s = new MessageSync('c');
    s.sync(many(40));
    await vi.advanceTimersByTimeAsync(500);
    const sizes = puts().map((b) => b.length);
    expect(sizes.slice(0, 3)).toEqual([40, 20, 10]);
    expect(puts().filter((b) => b.length === 1 && b[0] === 7)).toHaveLength(1);
    expect(s.dirty.size).toBe(0);
    expect(s.sent.has(7)).toBe(false);
    expect(s.sent.size).toBe(39);
    const logs = native.callsOf('diag_log').map((c) => (c.args as { message: string }).message);
    expect(logs.some((m) => m.includes('message 7 '))).toBe(true);
  });

  it('stops for good when the chat is gone', async () => {
    answer = () => 404;
    const onGone = vi.fn();
    const s = new MessageSync('c', { onGone });
    s.sync(many(3));
    await vi.advanceTimersByTimeAsync(500);
    s.sync(many(3, 'x'));
    await vi.advanceTimersByTimeAsync(100_000);
    expect([onGone.mock.calls.length, puts().length, s.gone]).toEqual([1, 1, true]);
  });

  it('sends what is waiting when the page hides', async () => {
    const s = new MessageSync('c');
    s.sync(many(45));
    window.dispatchEvent(new Event('pagehide'));
    expect(puts()).toEqual([Array.from({ length: 40 }, (_, i) => i)]);
  });
});
