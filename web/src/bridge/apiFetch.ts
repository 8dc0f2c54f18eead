// Service calls through the native `api` relay, answered as web response
// objects. Kept apart from the other wrappers so that telemetry, which the
// wrappers record into, can send its batches without importing them back.

import { invoke } from './native';
import type { ApiReply } from './types';

export interface ApiFetchOptions {
  method?: string;
  body?: unknown;
  signal?: AbortSignal | null;
  // Anything else a caller passes (headers, cache, keepalive) is ignored:
  // the relay adds the token and the content type itself.
  [other: string]: unknown;
}

/** Statuses whose answers never carry a body. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

export function abortError(): DOMException {
  return new DOMException('Aborted', 'AbortError');
}

function responseFromReply(reply: ApiReply): Response {
  const status = Number(reply?.status) | 0;
  const nullBody = NULL_BODY_STATUSES.has(status);
  const body = nullBody ? null : typeof reply?.body === 'string' ? reply.body : '';
  const headers = { 'Content-Type': 'application/json' };
  // The Response constructor only takes 200-599; anything else is built as
  // 200 and given its real status and ok flag afterwards.
  if (status >= 200 && status <= 599) return new Response(body, { status, headers });
  const res = new Response(body, { status: 200, headers });
  Object.defineProperty(res, 'status', { value: status });
  Object.defineProperty(res, 'ok', { value: false });
  Object.defineProperty(res, 'statusText', { value: '' });
  return res;
}

/**
 * Performs a service call through the native relay and answers a web
 * response object. Rejects with the relay's sentence (a string) when the
 * call could not be made, and with an AbortError when the signal fires.
 */
export function apiFetch(path: string, options: ApiFetchOptions = {}): Promise<Response> {
  const signal = options.signal ?? null;
  if (signal?.aborted) return Promise.reject(abortError());
  const raw = options.body;
  const body = typeof raw === 'string' ? raw : raw === undefined || raw === null ? null : String(raw);
  const method = typeof options.method === 'string' ? options.method.toUpperCase() : 'GET';

  const call = invoke<ApiReply>('api', { method, path, body }).then(responseFromReply);
  if (!signal) return call;

  return new Promise<Response>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    call.then(
      (res) => {
        signal.removeEventListener('abort', onAbort);
        resolve(res);
      },
      (err) => {
        signal.removeEventListener('abort', onAbort);
        reject(err);
      },
    );
  });
}
