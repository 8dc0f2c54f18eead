// Alerts the page learns of (frame answers and the 20-second poll): each is
// handled once, counted, listed, popped up and, when the window is in the
// background, sent to the desktop.

import { useEffect, useSyncExternalStore } from 'react';
import { createStore, useStore } from '../stores/createStore';
import { mediaUrl } from '../bridge/nativeBridge';
import { camerasApi } from '../cameras/api';
import { camerasStore, countAlert } from '../cameras/camerasStore';
import type { Alert } from '../cameras/types';
import { dropToasts, pushToast, toastsMuted } from './toasts';
import { notifyDesktop } from '../bridge/notifications';

export interface AlertsState {
  openCount: number;
  recent: Alert[];
}

export const alertsStore = createStore<AlertsState>({ openCount: 0, recent: [] });

export const ALERTS_POLL_MS = 20_000;
const RECENT_MAX = 30;
const SEEN_KEY = 'velmora-seen-alerts';
const SEEN_KEPT = 300;

let seen: Set<string> | null = null;
let firstPollDone = false;
let openHandler: ((alert: Alert) => void) | null = null;

function seenAlerts(): Set<string> {
  if (seen) return seen;
  seen = new Set();
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SEEN_KEY) ?? '[]');
    if (Array.isArray(parsed)) for (const id of parsed) if (typeof id === 'string') seen.add(id);
  } catch {
    // Unreadable: nothing was seen.
  }
  return seen;
}

export function markSeen(ids: string[]): void {
  const set = seenAlerts();
  for (const id of ids) set.add(id);
  try {
    localStorage.setItem(SEEN_KEY, JSON.stringify([...set].slice(-SEEN_KEPT)));
  } catch {
    // The set in memory goes on.
  }
}

export function cameraLabel(alert: Pick<Alert, 'cameraName'>): string {
  return alert.cameraName || 'Camera';
}

function imageOf(alert: Alert): string | null {
  if (!alert.imagePath) return null;
  try {
    return mediaUrl(alert.imagePath);
  } catch {
    return null;
  }
}

function documentFocused(): boolean {
  try {
    return typeof document !== 'undefined' && document.hasFocus();
  } catch {
    return false;
  }
}

export function raiseAlert(alert: Alert, notify = true): void {
  if (!alert || typeof alert.id !== 'string' || seenAlerts().has(alert.id)) return;
  markSeen([alert.id]);
  alertsStore.update((s) => ({
    openCount: s.openCount + (alert.status === 'open' ? 1 : 0),
    recent: [alert, ...s.recent.filter((a) => a.id !== alert.id)].slice(0, RECENT_MAX),
  }));
  // The cameras page's figures and cards take it in the same step as the open count.
  countAlert(alert);
  if (!notify || toastsMuted()) return;
  pushToast({
    id: alert.id,
    title: alert.title,
    detail: alert.detail ?? '',
    severity: alert.severity,
    source: cameraLabel(alert),
    image: imageOf(alert),
    onOpen: () => openHandler?.(alert),
  });
  if (!documentFocused()) notifyDesktop(`${cameraLabel(alert)}: ${alert.title}`, alert.detail ?? '');
}

/** Counts sessions: an answer that comes back for an ended one is dropped. */
let session = 0;

export async function pollAlerts(): Promise<void> {
  const asked = session;
  const res = await camerasApi.alerts({ status: 'open', limit: 20 });
  if (asked !== session || !res.ok || !res.data) return;
  const alerts = Array.isArray(res.data.alerts) ? res.data.alerts : [];
  const quiet = new Set(camerasStore.get().cameras.filter((c) => c.notifyDesktop === false).map((c) => c.id));
  if (!firstPollDone) {
    firstPollDone = true;
    markSeen(alerts.map((a) => a.id));
  } else {
    for (let i = alerts.length - 1; i >= 0; i--) {
      const a = alerts[i];
      if (!seenAlerts().has(a.id)) raiseAlert(a, !quiet.has(a.cameraId));
    }
  }
  alertsStore.set({
    openCount: typeof res.data.openCount === 'number' ? res.data.openCount : alertsStore.get().openCount,
    recent: alerts.slice(0, RECENT_MAX),
  });
}

export function adjustOpenCount(delta: number): void {
  alertsStore.update((s) => ({ ...s, openCount: Math.max(0, s.openCount + delta) }));
}

export function setAlertOpenHandler(handler: ((alert: Alert) => void) | null): void {
  openHandler = handler;
}

/** The alerts snapshot; with `poll`, polls at once and every 20 s while mounted. */
export function useAlerts(poll = false): AlertsState {
  useEffect(() => {
    if (!poll) return;
    void pollAlerts();
    const timer = setInterval(() => void pollAlerts(), ALERTS_POLL_MS);
    return () => clearInterval(timer);
  }, [poll]);
  return useStore(alertsStore);
}

/** The open count alone: a poll that leaves it as it was draws nothing (the sidebar reads it). */
export function useOpenAlertCount(): number {
  const get = () => alertsStore.get().openCount;
  return useSyncExternalStore(alertsStore.subscribe, get, get);
}

/** Sign-out: no count, list or first poll of that account is kept; its pop-ups go at once. */
export function endAlertsSession(): void {
  session += 1;
  firstPollDone = false;
  alertsStore.set({ openCount: 0, recent: [] });
  dropToasts();
}

/** Test hook: a fresh page life. */
export function resetAlerts(): void {
  seen = null;
  firstPollDone = false;
  openHandler = null;
  alertsStore.set({ openCount: 0, recent: [] });
}
