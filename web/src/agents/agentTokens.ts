// The service's agent access tokens: list, create and revoke.

import { apiFetch } from '../bridge/nativeBridge';
import { callApi, errorText } from '../bridge/callApi';
import { encodeQuery } from '../bridge/servicePath';

const TOKENS_PATH = '/api/mcp-tokens';

export const CREATE_FAILED = 'Could not create the token.';
export const REVOKE_FAILED = 'Could not revoke the token.';

export interface AgentToken {
  id: string;
  label: string;
  createdAt: string | null;
  lastUsedAt: string | null;
  expiresAt: string | null;
}

const dateOf = (v: unknown) => (typeof v === 'string' && v ? v : null);

/** The tokens the service lists; no answer or a refusal reads as none. */
export async function listTokens(): Promise<AgentToken[]> {
  const res = await callApi<{ tokens?: unknown }>('GET', TOKENS_PATH);
  const raw = res.ok && Array.isArray(res.data?.tokens) ? res.data.tokens : [];
  return raw
    .filter((t): t is Record<string, unknown> => t !== null && typeof t === 'object' && typeof t.id === 'string')
    .map((t) => ({
      id: t.id as string,
      label: typeof t.label === 'string' ? t.label : '',
      createdAt: dateOf(t.createdAt),
      lastUsedAt: dateOf(t.lastUsedAt),
      expiresAt: dateOf(t.expiresAt),
    }));
}

/** Creates a token and answers its text, which the service shows only this once. */
export async function createToken(label: string, days: number): Promise<string> {
  let res: Response;
  try {
    res = await apiFetch(TOKENS_PATH, { method: 'POST', body: JSON.stringify({ label, days }) });
  } catch (err) {
    throw err instanceof Error ? err : new Error(CREATE_FAILED);
  }
  let data: unknown = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  const token = (data as { token?: unknown } | null)?.token;
  if (!res.ok || typeof token !== 'string' || !token) throw new Error(errorText(data) ?? CREATE_FAILED);
  return token;
}

/** Revokes a token; false when the service did not confirm it. */
export async function revokeToken(id: string): Promise<boolean> {
  return (await callApi('DELETE', TOKENS_PATH + encodeQuery({ id }))).ok;
}

/** A token's date as "Jan 5, 2026", or "never" when it has none. */
export function tokenDate(value: string | null): string {
  const time = value ? Date.parse(value) : NaN;
  if (Number.isNaN(time)) return 'never';
  return new Date(time).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}
