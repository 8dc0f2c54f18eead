import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, reply, type MockNative } from '../test/mockNative';
import {
  disableTelemetry,
  enableTelemetry,
  flushTelemetry,
  resetTelemetry,
  telemetrySnapshot,
  track,
} from './telemetry';

let native: MockNative;
let statuses: number[];

type Sent = { events: Array<{ name: string; props?: Record<string, unknown> }>; app_version: string; platform: string };
const sent = (): Sent[] => native.callsOf('api').map((c) => JSON.parse((c.args as { body: string }).body));
const names = (batch: Sent) => batch.events.map((e) => e.name);

beforeEach(() => {
  vi.useFakeTimers();
  resetTelemetry();
  native = installMockNative();
  statuses = [];
  native.handle('api', () => reply(statuses.shift() ?? 200, ''));
});
afterEach(() => vi.useRealTimers());

describe('telemetry scheduling', () => {
  it('sends 1 s after enabling, with the base fields, leaving out undefined props', async () => {
    track('chat_opened', { chatId: 'c1', extra: undefined });
    enableTelemetry({ app_version: '0.1.12', platform: 'linux' });
    await vi.advanceTimersByTimeAsync(999);
    expect(sent()).toHaveLength(0);
    // The 5 s timer recorded before enabling is still the pending one.
    await vi.advanceTimersByTimeAsync(4_001);
    expect(sent()).toEqual([
      { events: [{ name: 'chat_opened', props: { chatId: 'c1' }, occurred_at: expect.any(Number) }], app_version: '0.1.12', platform: 'linux' },
    ]);
  });

  it('flushes at once from 20 events only when no timer is pending', async () => {
    enableTelemetry({ app_version: 'v', platform: 'p' });
    await vi.advanceTimersByTimeAsync(1_000);
    for (let i = 0; i < 25; i++) track(`e${i}`);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent()).toHaveLength(0); // the 5 s timer set by the first event stands
    await vi.advanceTimersByTimeAsync(5_000);
    expect(names(sent()[0])).toHaveLength(25);

    for (let i = 0; i < 20; i++) track(`f${i}`);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(sent()).toHaveLength(1);
  });

  it('sends at most 50 a batch and the rest 15 s later', async () => {
    enableTelemetry({ app_version: 'v', platform: 'p' });
    for (let i = 0; i < 70; i++) track(`e${i}`);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent().map((b) => b.events.length)).toEqual([50]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(sent()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent().map((b) => b.events.length)).toEqual([50, 20]);
  });

  it.each([
    [503, true],
    [429, true],
    [0, true],
    [400, false],
    [401, false],
  ])('a batch answered %i is kept: %s', async (status, kept) => {
    if (status === 0) {
      native.handle('api', () => {
        throw 'Velmora could not be reached. Check your connection.';
      });
    } else statuses = [status];
    enableTelemetry({ app_version: 'v', platform: 'p' });
    track('a');
    track('b');
    await vi.advanceTimersByTimeAsync(1_000);
    track('c');
    expect(telemetrySnapshot().queue.map((e) => e.name)).toEqual(kept ? ['a', 'b', 'c'] : ['c']);
    native.handle('api', () => reply(200, ''));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(names(sent().at(-1)!)).toEqual(kept ? ['a', 'b', 'c'] : ['c']);
  });

  it('sends nothing while disabled and keeps at most 500 events', async () => {
    for (let i = 0; i < 510; i++) track(`e${i}`);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sent()).toHaveLength(0);
    const queue = telemetrySnapshot().queue;
    expect([queue.length, queue[0].name, queue.at(-1)!.name]).toEqual([500, 'e10', 'e509']);
  });
});

describe('telemetry across sign-out', () => {
  it('empties the queue on disable', async () => {
    enableTelemetry({ app_version: 'v', platform: 'p' });
    track('a');
    disableTelemetry();
    expect(telemetrySnapshot().queue).toEqual([]);
  });

  it('never puts back or resends under the next user a batch sent before sign-out', async () => {
    let answer!: (v: unknown) => void;
    native.handle('api', () => new Promise((r) => (answer = r)));
    enableTelemetry({ app_version: 'v', platform: 'p' });
    track('old-user');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent()).toHaveLength(1);

    disableTelemetry();
    enableTelemetry({ app_version: 'v', platform: 'p' });
    track('new-user');
    answer(reply(503, ''));
    await vi.advanceTimersByTimeAsync(0);
    expect(telemetrySnapshot().queue.map((e) => e.name)).toEqual(['new-user']);

    native.handle('api', () => reply(200, ''));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent().map(names)).toEqual([['old-user'], ['new-user']]);
  });

  it('resolves a flush with nothing to send at once', async () => {
    await expect(flushTelemetry()).resolves.toBeUndefined();
    expect(sent()).toHaveLength(0);
  });
});
