import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, reply, type MockNative } from '../test/mockNative';
import { alertsStore, pollAlerts, raiseAlert, resetAlerts } from '../alerts/alerts';
import { getToasts, resetToasts } from '../alerts/toasts';
import { camerasStore, loadCameras, resetCamerasStore } from '../cameras/camerasStore';
import type { Alert, Camera } from '../cameras/types';
import { endSignedInSession } from './session';

let native: MockNative;

const alert = (id: string): Alert => ({
  id,
  title: `Alert ${id}`,
  detail: 'Someone at the gate',
  severity: 'critical',
  status: 'open',
  cameraId: 'cam-1',
  cameraName: 'Gate',
  createdAt: '2026-03-04T11:00:00Z',
});

const cam = (id: string): Camera =>
  ({ id, name: id, workflow: 'ppe', config: {}, zone: null, enabled: true, status: 'online', hostId: 'elsewhere' }) as Camera;

/** Answers the service calls to `path` only when the test lets them go. */
function held(path: string): Array<(answer: unknown) => void> {
  const waiting: Array<(answer: unknown) => void> = [];
  native.handle('api', (args: { path: string }) => {
    if (!args.path.startsWith(path)) return reply(200, {});
    return new Promise((resolve) => waiting.push(resolve));
  });
  return waiting;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-04T12:00:00Z') });
  localStorage.clear();
  native = installMockNative();
  vi.stubGlobal('document', { hasFocus: () => true, visibilityState: 'visible' });
  resetAlerts();
  resetToasts();
  resetCamerasStore();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the end of a signed-in session', () => {
  it('takes the pop-ups away at once, before they end by themselves', () => {
    raiseAlert(alert('a-1'));
    expect(getToasts().toasts.map((t) => t.id)).toEqual(['a-1']);
    endSignedInSession(false);
    expect(getToasts().toasts).toEqual([]);
  });

  it('drops an alert poll of the ended session that answers late', async () => {
    const answers = held('/api/cameras/alerts');
    const late = pollAlerts();
    endSignedInSession(false);
    answers[0](reply(200, { alerts: [alert('a-1'), alert('a-2')], openCount: 2, hasMore: false }));
    await late;
    expect(alertsStore.get()).toEqual({ openCount: 0, recent: [] });
    expect(getToasts().toasts).toEqual([]);
  });

  it('drops a camera list of the ended session that answers late', async () => {
    const answers = held('/api/cameras');
    const late = loadCameras();
    endSignedInSession(false);
    answers[0](reply(200, { cameras: [cam('c-1')], summary: { total: 1, online: 1, openAlerts: 0, alertsToday: 0 } }));
    await late;
    expect(camerasStore.get()).toMatchObject({ loaded: false, cameras: [] });
  });
});
