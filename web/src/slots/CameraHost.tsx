// Mounted once while signed in: keeps the runners in line with the camera
// list and polls the open alerts. It draws nothing.

import { useEffect } from 'react';
import { router } from '../session/router';
import { raiseAlert, setAlertOpenHandler, useAlerts } from '../alerts/alerts';
import { camerasStore, loadCameras } from '../cameras/camerasStore';
import { setAlertSink, syncRunners } from '../cameras/runners';

export const CAMERA_LIST_MS = 60_000;

// The alerts the runners read go into the alert pipeline (toasts, counts, notifications).
setAlertSink(raiseAlert);

export function CameraHost() {
  useAlerts(true);

  useEffect(() => {
    setAlertOpenHandler(() => router.push('/dashboard/alerts'));
    return () => setAlertOpenHandler(null);
  }, []);

  useEffect(() => {
    let mounted = true;
    const refresh = async () => {
      await loadCameras();
      const state = camerasStore.get();
      if (mounted && state.loaded) syncRunners(state.cameras);
    };
    void refresh();
    const timer = setInterval(() => void refresh(), CAMERA_LIST_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  return null;
}
