// The camera list every camera screen reads. Loads share one request while
// it runs; a failed refresh keeps the cameras it had.

import { useEffect } from 'react';
import { createStore, useStore } from '../stores/createStore';
import { camerasApi } from './api';
import type { Alert, Camera, CameraGroup, CamerasSummary } from './types';

export interface CamerasState {
  loaded: boolean;
  cameras: Camera[];
  summary: CamerasSummary;
  groups: CameraGroup[];
  canEdit: boolean;
  error: string | null;
}

const EMPTY_SUMMARY: CamerasSummary = { total: 0, online: 0, openAlerts: 0, alertsToday: 0 };

function initial(): CamerasState {
  return { loaded: false, cameras: [], summary: EMPTY_SUMMARY, groups: [], canEdit: true, error: null };
}

export const camerasStore = createStore<CamerasState>(initial());

export const CAMERAS_POLL_MS = 20_000;

let running: Promise<void> | null = null;
/** Counts sessions: a list that comes back for an ended one is dropped. */
let session = 0;
/** Counts the alerts counted in ahead of the list (`countAlert`). */
let alertsCounted = 0;

export function loadCameras(): Promise<void> {
  if (running) return running;
  const asked = session;
  const counted = alertsCounted;
  running = (async () => {
    try {
      const res = await camerasApi.list();
      if (asked !== session) return;
      // A list asked for before an alert came may not count it: the load that alert asked for
      // follows and brings one that does.
      if (counted !== alertsCounted) return;
      if (res.ok) {
        const data = res.data ?? ({} as Partial<typeof res.data>);
        camerasStore.set({
          loaded: true,
          cameras: Array.isArray(data?.cameras) ? data.cameras : [],
          summary: data?.summary ?? EMPTY_SUMMARY,
          groups: Array.isArray(data?.groups) ? data.groups : [],
          canEdit: data?.canEdit !== false,
          error: null,
        });
      } else {
        camerasStore.update((s) => ({ ...s, loaded: true, error: res.error }));
      }
    } finally {
      if (asked === session) running = null;
    }
  })();
  return running;
}

function sameDay(iso: string, now: Date): boolean {
  const d = new Date(iso);
  return d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
}

/**
 * Counts a new alert into the figures the list carries (today's alerts, the open ones, its
 * camera's open ones) at once, as the open-alert count takes it, rather than at the next list
 * up to 20 s later; then asks for a list that counts it.
 */
export function countAlert(alert: Pick<Alert, 'cameraId' | 'status' | 'createdAt'>): void {
  alertsCounted += 1;
  // A list not loaded yet will count it when it comes.
  if (!camerasStore.get().loaded) return;
  const open = alert.status === 'open' ? 1 : 0;
  const today = sameDay(alert.createdAt, new Date()) ? 1 : 0;
  camerasStore.update((s) => ({
    ...s,
    summary: { ...s.summary, openAlerts: s.summary.openAlerts + open, alertsToday: s.summary.alertsToday + today },
    cameras: open ? s.cameras.map((c) => (c.id === alert.cameraId ? { ...c, openAlerts: (c.openAlerts ?? 0) + 1 } : c)) : s.cameras,
  }));
  const asked = session;
  const reload = () => {
    if (asked === session) void loadCameras();
  };
  if (running) void running.then(reload);
  else reload();
}

/** Sign-out: the list starts empty again, and a load still running lands nowhere. */
export function resetCameras(): void {
  session += 1;
  running = null;
  camerasStore.set(initial());
}

/** Merges the fields into the camera with the same id, or appends it. */
export function upsertCamera(camera: Partial<Camera> & { id: string }): void {
  camerasStore.update((s) => {
    const i = s.cameras.findIndex((c) => c.id === camera.id);
    if (i < 0) return { ...s, cameras: [...s.cameras, camera as Camera] };
    const cameras = [...s.cameras];
    cameras[i] = { ...cameras[i], ...camera };
    return { ...s, cameras };
  });
}

export function dropCamera(id: string): void {
  camerasStore.update((s) => ({ ...s, cameras: s.cameras.filter((c) => c.id !== id) }));
}

/** The store's snapshot; with `poll`, loads at once and every 20 s while mounted. */
export function useCameras(poll = true): CamerasState {
  useEffect(() => {
    if (!poll) return;
    void loadCameras();
    const timer = setInterval(() => void loadCameras(), CAMERAS_POLL_MS);
    return () => clearInterval(timer);
  }, [poll]);
  return useStore(camerasStore);
}

/** Test hook. */
export function resetCamerasStore(): void {
  running = null;
  camerasStore.set(initial());
}
