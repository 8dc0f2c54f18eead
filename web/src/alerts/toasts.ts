// The alert pop-ups' state: the stack, its hold and the mute.

import { createStore, useStore } from '../stores/createStore';
import type { AlertSeverity } from '../cameras/types';

export interface Toast {
  id: string;
  title: string;
  detail: string;
  severity: AlertSeverity;
  source: string;
  image: string | null;
  onOpen?: () => void;
  duration: number;
  remaining: number;
  leaving: boolean;
}

export type NewToast = Omit<Toast, 'duration' | 'remaining' | 'leaving'>;

export interface ToastState {
  toasts: Toast[];
  paused: boolean;
  mutedUntil: number | null;
}

export const MAX_TOASTS = 5;
export const TOAST_LEAVE_MS = 180;
export const CRITICAL_TOAST_MS = 10_000;
export const TOAST_MS = 6_000;
const MUTE_KEY = 'velmora-alert-toasts-muted-until';
const FOREVER = Number.MAX_SAFE_INTEGER;

function readMute(): number | null {
  try {
    const raw = localStorage.getItem(MUTE_KEY);
    if (raw === 'forever') return FOREVER;
    if (raw === null || !/^\d+$/.test(raw.trim())) return null;
    const until = Number(raw);
    return Number.isFinite(until) && until > Date.now() ? until : null;
  } catch {
    return null;
  }
}

let store: ReturnType<typeof createStore<ToastState>> | null = null;

/** The store, with the mute read from storage on first use. */
function toastStore() {
  if (!store) store = createStore<ToastState>({ toasts: [], paused: false, mutedUntil: readMute() });
  return store;
}

export function toastsMuted(now = Date.now()): boolean {
  const until = toastStore().get().mutedUntil;
  return until !== null && until > now;
}

export function pushToast(toast: NewToast): boolean {
  if (toastsMuted()) return false;
  const duration = toast.severity === 'critical' ? CRITICAL_TOAST_MS : TOAST_MS;
  const next: Toast = { ...toast, duration, remaining: duration, leaving: false };
  toastStore().update((s) => ({
    ...s,
    toasts: [next, ...s.toasts.filter((t) => t.id !== toast.id)].slice(0, MAX_TOASTS),
  }));
  return true;
}

export function dismissToast(id: string): void {
  const s = toastStore();
  const toast = s.get().toasts.find((t) => t.id === id);
  if (!toast || toast.leaving) return;
  s.update((st) => ({ ...st, toasts: st.toasts.map((t) => (t === toast ? { ...t, leaving: true } : t)) }));
  setTimeout(() => {
    s.update((st) => {
      const toasts = st.toasts.filter((t) => !(t.id === id && t.leaving));
      return { ...st, toasts, paused: toasts.length === 0 ? false : st.paused };
    });
  }, TOAST_LEAVE_MS);
}

/** Removes every pop-up at once (no leaving animation); the mute stays. */
export function dropToasts(): void {
  if (!store) return;
  store.update((s) => ({ ...s, toasts: [], paused: false }));
}

export function clearToasts(): void {
  for (const t of toastStore().get().toasts) dismissToast(t.id);
}

export function setToastsPaused(paused: boolean): void {
  toastStore().update((s) => ({ ...s, paused }));
}

export function tickToasts(elapsed: number): void {
  const s = toastStore();
  const ended: string[] = [];
  s.update((st) => ({
    ...st,
    toasts: st.toasts.map((t) => {
      if (t.leaving) return t;
      const remaining = Math.max(0, t.remaining - elapsed);
      if (remaining === 0) ended.push(t.id);
      return { ...t, remaining };
    }),
  }));
  for (const id of ended) dismissToast(id);
}

/** Mutes the pop-ups for `ms`, or until turned back on when null. */
export function muteToasts(ms: number | null): void {
  const until = ms === null ? FOREVER : Date.now() + ms;
  try {
    localStorage.setItem(MUTE_KEY, ms === null ? 'forever' : String(until));
  } catch {
    // The mute holds for this page's life anyway.
  }
  toastStore().update((s) => ({ ...s, mutedUntil: until }));
  clearToasts();
}

export function unmuteToasts(): void {
  try {
    localStorage.removeItem(MUTE_KEY);
  } catch {
    // Ignored.
  }
  toastStore().update((s) => ({ ...s, mutedUntil: null }));
}

export function getToasts(): ToastState {
  return toastStore().get();
}

export function useToasts(): ToastState {
  return useStore(toastStore());
}

/** Test hook: the next use reads the mute from storage again. */
export function resetToasts(): void {
  store = null;
}
