// Usage events, queued in page memory and sent to the service in batches.

// Straight from apiFetch.ts, not nativeBridge, whose wrappers record events here.
import { apiFetch } from '../bridge/apiFetch';

export interface TelemetryEvent {
  name: string;
  props?: Record<string, unknown>;
  occurred_at: number;
}

export interface TelemetryBase {
  app_version: string;
  platform: string;
}

export const QUEUE_LIMIT = 500;
export const BATCH_SIZE = 50;
export const FLUSH_NOW_AT = 20;
export const ENABLE_DELAY_MS = 1_000;
export const TRACK_DELAY_MS = 5_000;
export const RETRY_DELAY_MS = 15_000;

let queue: TelemetryEvent[] = [];
let enabled = false;
let base: TelemetryBase = { app_version: '', platform: '' };
let flushing = false;
let timer: ReturnType<typeof setTimeout> | null = null;
// Bumped at every disable, so a flush started under one session never puts
// its batch back, or sends again, under the next one.
let generation = 0;

function trimQueue(): void {
  if (queue.length > QUEUE_LIMIT) queue = queue.slice(queue.length - QUEUE_LIMIT);
}

function schedule(ms: number): void {
  if (timer !== null) return;
  timer = setTimeout(() => {
    timer = null;
    void flushTelemetry();
  }, ms);
}

export function enableTelemetry(fields: TelemetryBase): void {
  base = { app_version: fields.app_version, platform: fields.platform };
  enabled = true;
  schedule(ENABLE_DELAY_MS);
}

export function disableTelemetry(): void {
  enabled = false;
  queue = [];
  generation += 1;
  flushing = false;
}

export function track(name: string, props?: Record<string, unknown>): void {
  const event: TelemetryEvent = { name, occurred_at: Date.now() };
  if (props) {
    const clean: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(props)) if (v !== undefined) clean[k] = v;
    event.props = clean;
  }
  queue.push(event);
  trimQueue();
  schedule(queue.length >= FLUSH_NOW_AT ? 0 : TRACK_DELAY_MS);
}

export async function flushTelemetry(): Promise<void> {
  if (!enabled || flushing || queue.length === 0) return;
  const gen = generation;
  flushing = true;
  const batch = queue.splice(0, BATCH_SIZE);
  let putBack = false;
  try {
    const res = await apiFetch('/api/desktop/events', {
      method: 'POST',
      body: JSON.stringify({ events: batch, app_version: base.app_version, platform: base.platform }),
    });
    putBack = res.status === 429 || res.status >= 500;
  } catch {
    putBack = true;
  }
  if (gen !== generation) return; // signed out meanwhile: the batch is dropped
  flushing = false;
  if (putBack) {
    queue = batch.concat(queue);
    trimQueue();
  }
  if (queue.length > 0) schedule(RETRY_DELAY_MS);
}

/** For tests: the queued events and scheduler state. */
export function telemetrySnapshot() {
  return { queue: [...queue], enabled, flushing, timerPending: timer !== null };
}

/** For tests: back to the state of a fresh page. */
export function resetTelemetry(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  queue = [];
  enabled = false;
  flushing = false;
  generation += 1;
  base = { app_version: '', platform: '' };
}
