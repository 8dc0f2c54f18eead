// A stand-in for the shell's injected interface, for unit tests.

import type { NativeChannel, NativeProtocol, VelmoraNative } from '../bridge/velmora-native';

export interface Call {
  cmd: string;
  args: unknown;
  options?: { headers?: Record<string, string> };
}

/** Answers one command; a test names the argument shape it reads. */
type Handler<A> = (args: A, options?: { headers?: Record<string, string> }) => unknown;

export interface MockNative extends VelmoraNative {
  calls: Call[];
  handle<A>(cmd: string, handler: Handler<A>): void;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Call[];
}

export const LOOPBACK = 'http://127.0.0.1:43117/tok3n';

export function createMockNative(): MockNative {
  const handlers = new Map<string, Handler<unknown>>();
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const calls: Call[] = [];
  let nextId = 1;

  class Channel<T = unknown> implements NativeChannel<T> {
    readonly id = nextId++;
    onmessage: (message: T) => void;
    constructor(onmessage?: (message: T) => void) {
      this.onmessage = onmessage ?? (() => undefined);
    }
  }

  const mock: MockNative = {
    calls,
    Channel: Channel as unknown as VelmoraNative['Channel'],
    invoke(cmd, args, options) {
      calls.push({ cmd, args, options });
      const h = handlers.get(cmd);
      if (!h) return Promise.resolve(null);
      try {
        return Promise.resolve(h(args, options));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    convertFileSrc(path: string, protocol: NativeProtocol = 'asset') {
      return `${LOOPBACK}/${protocol}/${encodeURIComponent(path)}`;
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (e: { event: string; payload: unknown }) => void;
      set.add(h);
      return Promise.resolve(async () => {
        set.delete(h);
      });
    },
    handle(cmd, handler) {
      // The shell passes whatever the page sent; the test's handler says what it expects.
      handlers.set(cmd, handler as Handler<unknown>);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload });
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
  };
  return mock;
}

/** A reply of the `api` relay. */
export function reply(status: number, body: unknown = ''): { status: number; body: string } {
  return { status, body: typeof body === 'string' ? body : JSON.stringify(body) };
}

export function installMockNative(): MockNative {
  const mock = createMockNative();
  (window as Window).__VELMORA__ = mock;
  return mock;
}

/** A canned answer of the `api` relay, or a function that answers (or throws) itself. */
export type Route = { status: number; body?: unknown } | (() => unknown);

/** Answers `api` calls from `routes`, keyed "METHOD path"; anything else gets 200 "{}". */
export function serveRoutes(mock: MockNative, routes: Record<string, Route>): void {
  mock.handle('api', (args: { method: string; path: string }) => {
    const r = routes[`${args.method} ${args.path}`];
    if (typeof r === 'function') return r();
    return r ? reply(r.status, r.body ?? '{}') : reply(200, '{}');
  });
}
