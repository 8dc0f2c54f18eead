import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, LOOPBACK, reply, type MockNative } from '../test/mockNative';
import { camerasStore, resetCamerasStore } from '../cameras/camerasStore';
import type { Alert, Camera } from '../cameras/types';
import { adjustOpenCount, alertsStore, pollAlerts, raiseAlert, resetAlerts, setAlertOpenHandler } from './alerts';
import {
  clearToasts,
  dismissToast,
  getToasts,
  muteToasts,
  pushToast,
  resetToasts,
  setToastsPaused,
  tickToasts,
  toastsMuted,
  unmuteToasts,
} from './toasts';
import { mutedLabel } from './AlertToasts';
import { notificationsAllowed, requestNotifications, resetNotificationPermission } from '../bridge/notifications';
import { afterStatusChange, appendPage } from './alertList';

let native: MockNative;
let focused: boolean;
let openAnswers: Array<unknown>;

const alert = (id: string, extra: Partial<Alert> = {}): Alert => ({
  id,
  title: `Alert ${id}`,
  detail: 'Someone without a helmet',
  severity: 'warning',
  status: 'open',
  cameraId: 'cam-1',
  cameraName: 'Gate',
  createdAt: '2026-03-04T11:00:00Z',
  ...extra,
});

const toastIds = () => getToasts().toasts.map((t) => t.id);
const notified = () => native.callsOf('notify').map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-04T12:00:00Z') });
  localStorage.clear();
  native = installMockNative();
  openAnswers = [];
  native.handle('api', () => openAnswers.shift() ?? reply(200, { alerts: [], openCount: 0, hasMore: false }));
  focused = true;
  vi.stubGlobal('document', { hasFocus: () => focused, visibilityState: 'visible' });
  resetAlerts();
  resetToasts();
  resetCamerasStore();
  resetNotificationPermission();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('raiseAlert', () => {
  it('handles an alert once: counted, listed first, popped up', () => {
    raiseAlert(alert('a1'));
    raiseAlert(alert('a2', { status: 'acknowledged', imagePath: '/api/cameras/alerts/a2/image' }));
    raiseAlert(alert('a1'));
    expect(alertsStore.get().openCount).toBe(1);
    expect(alertsStore.get().recent.map((a) => a.id)).toEqual(['a2', 'a1']);
    expect(toastIds()).toEqual(['a2', 'a1']);
    expect(getToasts().toasts[0]).toMatchObject({
      source: 'Gate',
      image: `${LOOPBACK}/velmora-media/${encodeURIComponent('/api/cameras/alerts/a2/image')}`,
      duration: 6_000,
    });
    expect(JSON.parse(localStorage.getItem('velmora-seen-alerts')!)).toEqual(['a1', 'a2']);
  });

  it('notifies the desktop only while the window is in the background, title and body cut', () => {
    raiseAlert(alert('front'));
    expect(notified()).toEqual([]);
    focused = false;
    raiseAlert(alert('back', { cameraName: null, title: 'x'.repeat(200), detail: 'd'.repeat(400) }));
    raiseAlert(alert('nodetail', { detail: undefined }));
    expect(notified()).toEqual([
      { title: `Camera: ${'x'.repeat(112)}`, body: 'd'.repeat(300) },
      { title: 'Gate: Alert nodetail', body: '' },
    ]);
  });

  it('with pop-ups muted or notify off, counts and lists without a pop-up or a notification', () => {
    focused = false;
    raiseAlert(alert('quiet'), false);
    muteToasts(3_600_000);
    raiseAlert(alert('muted', { severity: 'critical' }));
    expect(alertsStore.get().openCount).toBe(2);
    expect(alertsStore.get().recent.map((a) => a.id)).toEqual(['muted', 'quiet']);
    expect(toastIds()).toEqual([]);
    expect(notified()).toEqual([]);
  });

  it('opening a pop-up calls the registered handler with the alert', () => {
    const opened: string[] = [];
    setAlertOpenHandler((a) => opened.push(a.id));
    raiseAlert(alert('a1'));
    getToasts().toasts[0].onOpen?.();
    expect(opened).toEqual(['a1']);
  });

  it('remembers the last 300 seen ids across page loads; unreadable storage counts as none seen', () => {
    for (let i = 0; i < 310; i++) raiseAlert(alert(`a${i}`), false);
    const stored = JSON.parse(localStorage.getItem('velmora-seen-alerts')!);
    expect([stored.length, stored[0], stored.at(-1)]).toEqual([300, 'a10', 'a309']);
    resetAlerts();
    raiseAlert(alert('a309'));
    raiseAlert(alert('a5'));
    expect(alertsStore.get().recent.map((a) => a.id)).toEqual(['a5']);
    localStorage.setItem('velmora-seen-alerts', '{broken');
    resetAlerts();
    raiseAlert(alert('a309'));
    expect(alertsStore.get().openCount).toBe(1);
  });
});

describe('pollAlerts', () => {
  const page = (alerts: Alert[], openCount = alerts.length) => reply(200, { alerts, openCount, hasMore: false });

  it('asks for 20 open alerts; the first poll marks them seen, later ones pop up the new, oldest first', async () => {
    camerasStore.set({ ...camerasStore.get(), cameras: [{ id: 'cam-q', notifyDesktop: false } as Camera] });
    openAnswers = [
      page([alert('b'), alert('a')], 7),
      page([alert('d'), alert('q', { cameraId: 'cam-q' }), alert('c'), alert('b'), alert('a')], 9),
    ];
    await pollAlerts();
    expect((native.callsOf('api')[0].args as { path: string }).path).toBe('/api/cameras/alerts?status=open&limit=20');
    expect(toastIds()).toEqual([]);
    expect(alertsStore.get()).toMatchObject({ openCount: 7, recent: [{ id: 'b' }, { id: 'a' }] });
    await pollAlerts();
    expect(toastIds()).toEqual(['d', 'c']);
    expect(alertsStore.get().openCount).toBe(9);
    expect(alertsStore.get().recent.map((a) => a.id)).toEqual(['d', 'q', 'c', 'b', 'a']);
  });

  it('a failed poll changes nothing and the next still counts as the first', async () => {
    adjustOpenCount(3);
    openAnswers = [reply(500, {}), page([alert('old')], 1), page([alert('new'), alert('old')], 2)];
    await pollAlerts();
    expect(alertsStore.get().openCount).toBe(3);
    await pollAlerts();
    await pollAlerts();
    expect(toastIds()).toEqual(['new']);
  });

  it('never lets the count go below 0', () => {
    adjustOpenCount(1);
    adjustOpenCount(-3);
    expect(alertsStore.get().openCount).toBe(0);
  });
});

describe('pop-ups', () => {
  const toast = (id: string, severity: Alert['severity'] = 'warning') => ({
    id,
    title: id,
    detail: '',
    severity,
    source: 'Gate',
    image: null,
  });

  it('keeps 5 newest first; a repeated id moves to the top; critical ones last 10 s', () => {
    for (const id of ['1', '2', '3', '4', '5', '6']) pushToast(toast(id));
    expect(toastIds()).toEqual(['6', '5', '4', '3', '2']);
    pushToast(toast('3', 'critical'));
    expect(toastIds()).toEqual(['3', '6', '5', '4', '2']);
    expect(getToasts().toasts[0]).toMatchObject({ duration: 10_000, remaining: 10_000 });
  });

  it('counts down, leaves for 180 ms, then goes; pausing returns when the last one goes', async () => {
    pushToast(toast('w'));
    pushToast(toast('c', 'critical'));
    setToastsPaused(true);
    tickToasts(5_800);
    tickToasts(400);
    expect(getToasts().toasts.map((t) => [t.id, t.remaining, t.leaving])).toEqual([
      ['c', 3_800, false],
      ['w', 0, true],
    ]);
    tickToasts(200); // a leaving one keeps its place without counting
    await vi.advanceTimersByTimeAsync(179);
    expect(toastIds()).toEqual(['c', 'w']);
    await vi.advanceTimersByTimeAsync(1);
    expect(toastIds()).toEqual(['c']);
    expect(getToasts().paused).toBe(true);
    dismissToast('c');
    dismissToast('c');
    await vi.advanceTimersByTimeAsync(180);
    expect(getToasts()).toMatchObject({ toasts: [], paused: false });
  });

  it('muting clears the pop-ups and refuses new ones until the end or unmute, also after a reload', async () => {
    pushToast(toast('a'));
    muteToasts(3_600_000);
    expect(localStorage.getItem('velmora-alert-toasts-muted-until')).toBe(String(Date.now() + 3_600_000));
    await vi.advanceTimersByTimeAsync(180);
    expect(toastIds()).toEqual([]);
    expect(pushToast(toast('b'))).toBe(false);
    resetToasts();
    expect(toastsMuted()).toBe(true);
    vi.setSystemTime(Date.now() + 3_600_001);
    expect(pushToast(toast('c'))).toBe(true);
    muteToasts(null);
    resetToasts();
    expect(toastsMuted()).toBe(true);
    unmuteToasts();
    expect(localStorage.getItem('velmora-alert-toasts-muted-until')).toBeNull();
    expect(pushToast(toast('d'))).toBe(true);
    clearToasts();
  });

  it.each([
    ['forever', true],
    [String(Date.parse('2026-03-04T12:00:00Z') + 60_000), true],
    [String(Date.parse('2026-03-04T12:00:00Z') - 1), false],
    ['soon', false],
  ])('a stored mute of %j reads as muted: %s', (stored, muted) => {
    localStorage.setItem('velmora-alert-toasts-muted-until', stored);
    expect(toastsMuted()).toBe(muted);
  });

  it('names the end of a mute, but not of one until turned back on', () => {
    const now = new Date(2026, 2, 4, 9, 5).getTime();
    // In the user's own clock: "10:05", or "10:05 AM" where the clock has 12 hours.
    expect(mutedLabel(now + 3_600_000, now)).toMatch(/^Alert pop-ups muted until 10:05(\s(AM|am|a\.m\.))?$/);
    expect(mutedLabel(Number.MAX_SAFE_INTEGER, now)).toBe('Alert pop-ups muted');
  });
});

describe('notification permission', () => {
  it.each([
    [true, true],
    [false, false],
    [new Error('refused'), false],
  ])('answer %j leaves notifications allowed: %s', async (answer, allowed) => {
    expect(notificationsAllowed()).toBe(true);
    native.handle('notification_permission', () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    expect(await requestNotifications()).toBe(allowed);
    expect(notificationsAllowed()).toBe(allowed);
    expect(native.callsOf('notification_permission')[0].args).toEqual({ request: true });
  });
});

describe('alerts page list', () => {
  it('appends a next page without the alerts it already holds', () => {
    const list = appendPage([], [alert('a'), alert('b')]);
    expect(appendPage(list, [alert('b'), alert('c'), alert('c')]).map((a) => a.id)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['seen on the Open filter leaves the list', 'open', 'acknowledged', 'open', ['b'], -1],
    ['resolved on the All filter keeps its row', 'open', 'resolved', 'all', ['a', 'b'], -1],
    ['reopened on the All filter keeps its row, now open', 'resolved', 'open', 'all', ['a', 'b'], 1],
    ['acknowledged then resolved moves no count', 'acknowledged', 'resolved', 'all', ['a', 'b'], 0],
  ] as const)('an alert %s', (_label, from, to, filter, ids, delta) => {
    const before = alert('a', { status: from });
    const after = alert('a', { status: to });
    const result = afterStatusChange([before, alert('b')], before, after, filter);
    expect(result.list.map((a) => a.id)).toEqual(ids);
    expect(result.openDelta).toBe(delta);
    if (filter === 'all') expect(result.list[0].status).toBe(to);
  });
});
