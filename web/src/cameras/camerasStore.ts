// The camera list every camera screen reads. Loads share one request while
// it runs; a failed refresh keeps the cameras it had.

import { useEffect } from 'react';
import { createStore, useStore } from '../stores/createStore';
import { camerasApi } from './api';
import type { Camera, CameraGroup, CamerasSummary } from './types';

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

export function loadCameras(): Promise<void> {
  if (running) return running;
  const asked = session;
  running = (async () => {
    try {
      const res = await camerasApi.list();
      if (asked !== session) return;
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
