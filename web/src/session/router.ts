// The in-app location lives only in page memory: the web view's own address
// and history never change, and every page load starts at "/dashboard".

import { useMemo, useSyncExternalStore } from 'react';
import { diagLog, openWebsite } from '../bridge/nativeBridge';

export const IN_APP_PATHS = ['/dashboard', '/dashboard/cameras', '/dashboard/alerts', '/dashboard/mcp'];

const BASE = 'http://velmora.invalid';

let currentLocation = '/dashboard';
const listeners = new Set<() => void>();

let refreshHandler: (() => void) | null = null;

export function subscribeLocation(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getLocation(): string {
  return currentLocation;
}

/** Splits "/path?query" into its path and its query text (without "?"). */
function splitLocation(location: string): { pathname: string; search: string } {
  const i = location.indexOf('?');
  return i < 0 ? { pathname: location, search: '' } : { pathname: location.slice(0, i), search: location.slice(i + 1) };
}

/**
 * Goes to an in-app location, or opens a website path in the browser. Only
 * texts that are paths ("/" then anything but a second "/") are acted on.
 */
export function navigate(address: string): void {
  if (typeof address !== 'string' || !address.startsWith('/')) return;
  let url: URL;
  try {
    url = new URL(address, BASE);
  } catch {
    return;
  }
  if (url.origin !== BASE) return; // "//host" or "/\host" name another site
  const path = url.pathname;
  const query = url.search; // "" or "?…"
  if (!IN_APP_PATHS.includes(path)) {
    openWebsite(path + query).catch(() => undefined);
    return;
  }
  const next = path + query;
  if (next === currentLocation) return;
  currentLocation = next;
  diagLog('nav', next);
  for (const l of [...listeners]) l();
}

export function setRefreshHandler(handler: (() => void) | null): void {
  refreshHandler = handler;
}

export const router = {
  push: (address: string) => navigate(address),
  replace: (address: string) => navigate(address),
  refresh: () => {
    refreshHandler?.();
  },
  back: () => navigate('/dashboard'),
  forward: () => undefined,
  prefetch: (_address?: string) => undefined,
};

export function useRouter() {
  return router;
}

function useLocation(): string {
  return useSyncExternalStore(subscribeLocation, getLocation, getLocation);
}

export function usePathname(): string {
  return splitLocation(useLocation()).pathname;
}

export function useSearchParams(): URLSearchParams {
  const location = useLocation();
  return useMemo(() => new URLSearchParams(splitLocation(location).search), [location]);
}

/** The chat id named by the query parameter "c", or null. */
export function chatIdOf(params: URLSearchParams): string | null {
  const c = params.get('c');
  return c ? c : null;
}

/** The location of one chat. */
export function chatHref(chatId: string): string {
  return `/dashboard?c=${encodeURIComponent(chatId)}`;
}

/** Test hook. */
export function resetLocation(location = '/dashboard'): void {
  currentLocation = location;
}
