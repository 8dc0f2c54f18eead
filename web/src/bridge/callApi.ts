import { apiFetch } from './nativeBridge';

export interface ApiResult<T = Record<string, unknown>> {
  ok: boolean;
  status: number;
  data: T | null;
}

/**
 * A service call read as {ok, status, data}; `data` is the parsed JSON body
 * or null, and a call that never reached the service reads as status 0.
 */
export async function callApi<T = Record<string, unknown>>(
  method: string,
  path: string,
  body?: unknown,
  signal?: AbortSignal,
): Promise<ApiResult<T>> {
  let res: Response;
  try {
    res = await apiFetch(path, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
  } catch {
    return { ok: false, status: 0, data: null };
  }
  let data: T | null = null;
  try {
    data = (await res.json()) as T;
  } catch {
    data = null;
  }
  return { ok: res.ok, status: res.status, data };
}

/** The service's sentence of a failed answer, when it gave one. */
export function errorText(data: unknown): string | null {
  const e = (data as { error?: unknown } | null)?.error;
  return typeof e === 'string' && e ? e : null;
}
