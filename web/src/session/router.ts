// The in-app location lives in page memory: the web view's own address and
// history never change, and a page load starts at "/dashboard", except after a
// load nobody asked for (the web content crashed, or was ended for no longer
// answering): that one goes back to where the page was, kept for it in the
// window's session storage.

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

/** An address text as a path and query, when it is a path ("/" then anything but a second "/"). */
function parseAddress(address: unknown): { path: string; query: string } | null {
  if (typeof address !== 'string' || !address.startsWith('/')) return null;
  let url: URL;
  try {
    url = new URL(address, BASE);
  } catch {
    return null;
  }
  if (url.origin !== BASE) return null; // "//host" or "/\host" name another site
  return { path: url.pathname, query: url.search }; // query: "" or "?…"
}

const LOCATION_KEY = 'velmora-location';

function keepLocation(): void {
  try {
    sessionStorage.setItem(LOCATION_KEY, currentLocation);
  } catch {
    // Without storage a restart starts at "/dashboard".
  }
}

function moveTo(next: string): void {
  currentLocation = next;
  keepLocation();
  diagLog('nav', next);
  for (const l of [...listeners]) l();
}

/**
 * Goes to an in-app location, or opens a website path in the browser. Only
 * texts that are paths ("/" then anything but a second "/") are acted on.
 */
export function navigate(address: string): void {
  const parsed = parseAddress(address);
  if (!parsed) return;
  if (!IN_APP_PATHS.includes(parsed.path)) {
    openWebsite(parsed.path + parsed.query).catch(() => undefined);
    return;
  }
  const next = parsed.path + parsed.query;
  if (next === currentLocation) return;
  moveTo(next);
}

/**
 * At the page's start: after a load nobody asked for, back to the in-app
 * location the page last had; otherwise "/dashboard" stays. Either way the
 * location is kept for the next such load.
 */
export function startLocation(unasked: boolean): void {
  let kept: string | null = null;
  try {
    kept = sessionStorage.getItem(LOCATION_KEY);
  } catch {
    kept = null;
  }
  const parsed = unasked ? parseAddress(kept) : null;
  if (parsed && IN_APP_PATHS.includes(parsed.path) && parsed.path + parsed.query !== currentLocation) {
    moveTo(parsed.path + parsed.query);
  } else {
    keepLocation();
  }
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
