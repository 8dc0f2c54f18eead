// Writes a chat's changed messages back to the service: batched, debounced,
// retried, and never blocking the user.

import { diagLog } from '../bridge/nativeBridge';
import { servicePath } from '../bridge/servicePath';
import { callApi, type ApiResult } from '../bridge/callApi';
import type { ChatMessage } from './types';

export const DEBOUNCE_MS = 500;
export const MAX_WAIT_MS = 5_000;
export const BATCH_SIZE = 40;
export const RETRY_DELAYS_MS = [1_500, 4_000, 10_000];
export const SLOW_RETRY_MS = 60_000;

export interface MessageSyncHandlers {
  /** The service no longer has the chat. */
  onGone?: () => void;
  /** A batch was stored. */
  onStored?: () => void;
}

type Put = (chatId: string, messages: ChatMessage[], keepalive?: boolean) => Promise<ApiResult>;

const defaultPut: Put = (chatId, messages) =>
  callApi('PUT', servicePath`/api/dashboard-chats/${chatId}/messages`, { messages });

let put: Put = defaultPut;

/** Test hook: replace how batches are sent. */
export function setMessagePut(fn: Put | null): void {
  put = fn ?? defaultPut;
}

const allSyncs = new Set<MessageSync>();

export class MessageSync {
  readonly chatId: string;
  handlers: MessageSyncHandlers;
  sent = new Map<number, string>();
  dirty = new Map<number, ChatMessage>();
  timer: ReturnType<typeof setTimeout> | null = null;
  flushing = false;
  again = false;
  gone = false;
  retries = 0;
  /** Stopped with the session that made its changes: nothing more is sent. */
  stopped = false;
  /** When the oldest change still waiting was made (for the 5 s ceiling). */
  private firstDirtyAt: number | null = null;

  constructor(chatId: string, handlers: MessageSyncHandlers = {}) {
    this.chatId = chatId;
    this.handlers = handlers;
    allSyncs.add(this);
  }

  /** Records what the service already holds. */
  prime(messages: ChatMessage[]): void {
    for (const m of messages) this.sent.set(m.seq, JSON.stringify(m));
  }

  sync(messages: ChatMessage[]): void {
    if (this.gone || this.stopped) return;
    let changed = false;
    for (const m of messages) {
      const text = JSON.stringify(m);
      if (this.sent.get(m.seq) === text) {
        // Changed back to what the service holds: nothing left to send,
        // unless another version of it may be on its way right now.
        const waiting = this.dirty.get(m.seq);
        if (!waiting) continue;
        if (this.flushing && waiting !== m) {
          this.dirty.set(m.seq, m);
          changed = true;
        } else if (!this.flushing) {
          this.dirty.delete(m.seq);
        }
        continue;
      }
      const waiting = this.dirty.get(m.seq);
      if (waiting && (waiting === m || JSON.stringify(waiting) === text)) continue;
      this.dirty.set(m.seq, m);
      changed = true;
    }
    if (!changed) return;
    const now = Date.now();
    if (this.firstDirtyAt === null) this.firstDirtyAt = now;
    const ceiling = this.firstDirtyAt + MAX_WAIT_MS - now;
    this.startTimer(Math.max(0, Math.min(DEBOUNCE_MS, ceiling)));
  }

  private startTimer(ms: number): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, ms);
  }

  private batch(size: number): ChatMessage[] {
    return [...this.dirty.values()].sort((a, b) => a.seq - b.seq).slice(0, size);
  }

  /** The write under way, if any. */
  private running: Promise<void> | null = null;
  /** Ending with its session: the last changes go once, and nothing after them. */
  private finishing = false;

  flush(): Promise<void> {
    if (this.gone || this.stopped || this.finishing || this.dirty.size === 0) return Promise.resolve();
    if (this.flushing) {
      this.again = true;
      return Promise.resolve();
    }
    const running = this.send().finally(() => {
      if (this.running === running) this.running = null;
    });
    this.running = running;
    return running;
  }

  private async send(): Promise<void> {
    this.flushing = true;
    this.firstDirtyAt = null;
    let size = BATCH_SIZE;
    try {
      while (this.dirty.size > 0 && !this.gone && !this.stopped && !this.finishing) {
        const batch = this.batch(size);
        const res = await put(this.chatId, batch);
        if (this.stopped) return;
        if (res.status === 404) {
          this.gone = true;
          this.dirty.clear();
          this.clearTimer();
          this.handlers.onGone?.();
          return;
        }
        if (res.status === 413) {
          if (batch.length > 1) {
            size = Math.ceil(batch.length / 2);
            continue;
          }
          const [only] = batch;
          if (this.dirty.get(only.seq) === only) this.dirty.delete(only.seq);
          diagLog('chat', `message ${only.seq} of chat ${this.chatId} is too large to store`);
          size = BATCH_SIZE;
          continue;
        }
        if (res.status === 400 || res.status === 409) {
          for (const m of batch) if (this.dirty.get(m.seq) === m) this.dirty.delete(m.seq);
          return;
        }
        if (!res.ok) {
          this.retryLater();
          return;
        }
        this.retries = 0;
        for (const m of batch) {
          if (this.dirty.get(m.seq) === m) this.dirty.delete(m.seq);
          this.sent.set(m.seq, JSON.stringify(m));
        }
        this.handlers.onStored?.();
      }
    } finally {
      this.flushing = false;
      if (this.again) {
        this.again = false;
        // A retry that is now waiting covers what changed meanwhile; only without one go at once.
        if (this.timer === null) void this.flush();
      }
    }
  }

  private retryLater(): void {
    if (this.stopped || this.finishing) return;
    if (this.retries < RETRY_DELAYS_MS.length) {
      this.startTimer(RETRY_DELAYS_MS[this.retries]);
      this.retries += 1;
    } else {
      // Past the quick retries: keep trying slowly, and on window focus.
      this.startTimer(SLOW_RETRY_MS);
    }
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /**
   * The session is ending, and what it changed last must still be stored (a live feed's end):
   * after the write under way, what is waiting goes once more, and the writer then ends as
   * `stop` ends it. `stopAllSyncs` leaves it to finish.
   */
  async finish(): Promise<void> {
    allSyncs.delete(this);
    this.finishing = true;
    this.clearTimer();
    await this.running?.catch(() => undefined);
    if (!this.gone && !this.stopped && this.dirty.size > 0) {
      await put(this.chatId, this.batch(BATCH_SIZE)).catch(() => undefined);
    }
    this.stop();
  }

  /** Leaves the writers that `stopAllSyncs` stops: its taker ends it (`finish` or `stop`). */
  keep(): void {
    allSyncs.delete(this);
  }

  /** Ends this writer for good: the session whose changes it holds has ended. */
  stop(): void {
    this.stopped = true;
    this.clearTimer();
    this.dirty.clear();
  }

  /** The window regained focus: a write that is waiting slowly goes now. */
  onFocus(): void {
    if (this.gone || this.stopped || this.dirty.size === 0 || this.flushing) return;
    if (this.retries < RETRY_DELAYS_MS.length) return;
    this.clearTimer();
    void this.flush();
  }

  /** The page is going away: send what is waiting, without waiting. */
  onPageHide(): void {
    if (this.gone || this.stopped || this.dirty.size === 0) return;
    void put(this.chatId, this.batch(BATCH_SIZE), true).catch(() => undefined);
  }
}

export function forEachSync(fn: (s: MessageSync) => void): void {
  for (const s of allSyncs) fn(s);
}

/** Stops every writer (leaving the signed-in session); new ones start with the next session. */
export function stopAllSyncs(): void {
  for (const s of allSyncs) s.stop();
  allSyncs.clear();
}

/** Test hook. */
export function forgetAllSyncs(): void {
  for (const s of allSyncs) {
    if (s.timer !== null) clearTimeout(s.timer);
  }
  allSyncs.clear();
}

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('pagehide', () => forEachSync((s) => s.onPageHide()));
  window.addEventListener('focus', () => forEachSync((s) => s.onFocus()));
}
