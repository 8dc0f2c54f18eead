import { beforeEach, describe, expect, it } from 'vitest';
import { installMockNative, reply, type MockNative } from '../test/mockNative';
import { camerasApi, camerasRequest } from './api';
import { camerasStore, countAlert, dropCamera, loadCameras, resetCamerasStore, upsertCamera } from './camerasStore';
import type { Camera } from './types';

let native: MockNative;
const paths = () => native.callsOf('api').map((c) => (c.args as { method: string; path: string }).path);

beforeEach(() => {
  native = installMockNative();
  resetCamerasStore();
});

const cam = (id: string, extra: Partial<Camera> = {}): Camera =>
  ({ id, name: id, workflow: 'ppe', config: {}, zone: null, enabled: true, status: 'online', ...extra }) as Camera;

describe('camerasRequest', () => {
  it.each([
    ['a 2xx answer with JSON', reply(200, { a: 1 }), { ok: true, data: { a: 1 } }],
    ['a 2xx answer that does not parse', reply(201, '<html>'), { ok: true, data: null }],
    ['a refusal with its own sentence', reply(403, { error: 'Only admins can do that.' }), { ok: false, status: 403, error: 'Only admins can do that.' }],
    ['429 without a sentence', reply(429, '{}'), { ok: false, status: 429, error: 'Too many requests. Try again in a moment.' }],
    ['a 500 that does not parse', reply(500, 'oops'), { ok: false, status: 500, error: 'Something went wrong. Try again.' }],
  ])('reads %s', async (_label, answer, result) => {
    native.handle('api', () => answer);
    expect(await camerasRequest('/api/cameras')).toEqual(result);
  });

  it('reads a relay that could not send the call as status 0', async () => {
    native.handle('api', () => {
      throw 'Velmora could not be reached.';
    });
    expect(await camerasRequest('/api/cameras')).toEqual({
      ok: false,
      status: 0,
      error: "Couldn't reach Velmora. Check your connection.",
    });
  });

  it('sends a body as JSON text with the method', async () => {
    native.handle('api', () => reply(200, { camera: {} }));
    await camerasApi.update('cam 1', { enabled: false });
    expect(native.callsOf('api')[0].args).toEqual({
      method: 'PATCH',
      path: '/api/cameras/cam%201',
      body: '{"enabled":false}',
    });
  });
});

describe('camera service paths', () => {
  it('encodes ids and query values strictly, keys in their order, only those given', async () => {
    native.handle('api', () => reply(200, {}));
    await camerasApi.movement('site/1', { hours: 24, plate: 'MH 12' });
    await camerasApi.movement('all');
    await camerasApi.geocode("O'Hare, Terminal 1");
    await camerasApi.alerts({ limit: 30, cameraId: 'cam-1', status: 'open', before: '2026-03-04T10:00:00.000Z' });
    await camerasApi.alerts({ status: 'all' });
    await camerasApi.removePerson('c1', '..');
    await camerasApi.setAlert('a/1', 'resolved');
    expect(paths()).toEqual([
      '/api/cameras/groups/site%2F1/movement?hours=24&plate=MH%2012',
      '/api/cameras/groups/all/movement?',
      '/api/cameras/geocode?q=O%27Hare%2C%20Terminal%201',
      '/api/cameras/alerts?status=open&cameraId=cam-1&before=2026-03-04T10%3A00%3A00.000Z&limit=30',
      '/api/cameras/alerts?status=all',
      '/api/cameras/c1/people/%2E%2E',
      '/api/cameras/alerts/a%2F1',
    ]);
  });
});

describe('camerasStore', () => {
  it('shares one list request between callers while it runs', async () => {
    let answer!: (v: unknown) => void;
    native.handle('api', () => new Promise((r) => (answer = r)));
    const first = loadCameras();
    const second = loadCameras();
    expect(second).toBe(first);
    answer(reply(200, { cameras: [cam('c1')], summary: { total: 1, online: 1, openAlerts: 0, alertsToday: 0 }, canEdit: false }));
    await Promise.all([first, second]);
    expect(native.callsOf('api')).toHaveLength(1);
    expect(camerasStore.get()).toMatchObject({ loaded: true, canEdit: false, groups: [], error: null });
    // A later load asks again.
    native.handle('api', () => reply(200, { cameras: [] }));
    await loadCameras();
    expect(native.callsOf('api')).toHaveLength(2);
  });

  it('keeps the cameras and sets the error when a refresh fails, and clears it on the next success', async () => {
    const answers = [
      reply(200, { cameras: [cam('c1')], summary: { total: 1, online: 1, openAlerts: 2, alertsToday: 3 }, groups: [{ id: 'g', name: 'North' }], canEdit: true }),
      reply(503, { error: 'Cameras are down for maintenance.' }),
      reply(200, { cameras: [], summary: { total: 0, online: 0, openAlerts: 0, alertsToday: 0 }, canEdit: true }),
    ];
    native.handle('api', () => answers.shift());
    await loadCameras();
    await loadCameras();
    expect(camerasStore.get()).toMatchObject({
      loaded: true,
      cameras: [{ id: 'c1' }],
      groups: [{ id: 'g', name: 'North' }],
      error: 'Cameras are down for maintenance.',
    });
    await loadCameras();
    expect(camerasStore.get()).toMatchObject({ cameras: [], error: null });
  });

  it('counts an alert in at once, drops a list asked for before it came, and loads one that counts it', async () => {
    const listed = (openAlerts: number, alertsToday: number) =>
      reply(200, { cameras: [cam('c1', { openAlerts }), cam('c2')], summary: { total: 2, online: 2, openAlerts, alertsToday } });
    native.handle('api', () => listed(0, 0));
    await loadCameras();
    // A poll asked for just before the alert, answered after it, without it.
    let answer!: (v: unknown) => void;
    native.handle('api', () => new Promise((r) => (answer = r)));
    const stale = loadCameras();
    countAlert({ cameraId: 'c1', status: 'open', createdAt: new Date().toISOString() });
    const figures = () => {
      const { summary, cameras } = camerasStore.get();
      return [summary.openAlerts, summary.alertsToday, cameras.map((c) => c.openAlerts)];
    };
    expect(figures()).toEqual([1, 1, [1, undefined]]);
    native.handle('api', () => listed(1, 1));
    answer(listed(0, 0));
    await stale;
    expect(figures()).toEqual([1, 1, [1, undefined]]);
    await new Promise((r) => setTimeout(r, 0));
    expect(native.callsOf('api')).toHaveLength(3);
    expect(figures()).toEqual([1, 1, [1, undefined]]);

    // Yesterday's alert, now seen resolved, moves neither figure.
    countAlert({ cameraId: 'c1', status: 'resolved', createdAt: new Date(Date.now() - 86_400_000).toISOString() });
    expect(figures()).toEqual([1, 1, [1, undefined]]);
    await loadCameras();
  });

  it('merges a partial record into the camera, appends a new one and drops by id', () => {
    upsertCamera(cam('c1', { name: 'Gate', notifyDesktop: true }));
    upsertCamera(cam('c2'));
    upsertCamera({ id: 'c1', enabled: false });
    expect(camerasStore.get().cameras.map((c) => [c.id, c.name, c.enabled, c.notifyDesktop])).toEqual([
      ['c1', 'Gate', false, true],
      ['c2', 'c2', true, undefined],
    ]);
    dropCamera('c1');
    expect(camerasStore.get().cameras.map((c) => c.id)).toEqual(['c2']);
  });
});
