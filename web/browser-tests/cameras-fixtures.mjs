// Camera records, camera lists and the cameras page as the camera area files use them.

import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fakeCameraFlags, launch, openPage, ready } from './harness.mjs';

/** The host id the page is given, so cameras of this computer can be made. */
export const HOST = 'desktop-browser-tests';

/** An ISO time `minutes` ago. */
export const at = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();

/** A camera record; by default hosted on another computer. */
export function camera(id, extra = {}) {
  return {
    id,
    name: 'Loading bay',
    workflow: 'ppe',
    workflowLabel: 'PPE check',
    config: { intervalSec: 10, require: { helmet: true, vest: true, gloves: false }, cooldownMin: 5 },
    zone: null,
    enabled: true,
    status: 'online',
    statusDetail: null,
    hostId: 'desktop-elsewhere',
    hostName: 'Front desk PC',
    deviceLabel: null,
    openAlerts: 0,
    lastSeenAt: at(1),
    groupId: null,
    trackPeople: false,
    latitude: null,
    longitude: null,
    heading: null,
    fovDeg: null,
    discord: null,
    notifyDesktop: true,
    ...extra,
  };
}

/** A camera record watched by this computer (the page's host id). */
export const hostedCamera = (id, extra = {}) =>
  camera(id, { name: 'Loading bay', workflow: 'intrusion', workflowLabel: 'Intrusion', config: { intervalSec: 2 }, status: 'offline', hostId: HOST, hostName: 'Velmora for Linux', ...extra });

/** The mock's answer to GET /api/cameras. */
export function list(cameras, { groups = [], canEdit = true, summary } = {}) {
  const online = cameras.filter((c) => c.status === 'online').length;
  const openAlerts = cameras.reduce((n, c) => n + (c.openAlerts ?? 0), 0);
  return {
    value: {
      status: 200,
      body: { cameras, groups, canEdit, summary: summary ?? { total: cameras.length, online, openAlerts, alertsToday: openAlerts } },
    },
  };
}

/** A signed-in page, calling itself HOST, on the cameras page. */
export async function openCameras(env, { api = {}, commands = {}, storage = {}, browser = env.browser, viewport } = {}) {
  const opened = await openPage(browser, env.origin, ready({ api, commands }), {
    storage: { 'velmora-host-id': HOST, ...storage },
    ...(viewport ? { viewport } : {}),
  });
  await opened.page.getByRole('link', { name: 'Cameras' }).click();
  await opened.page.getByRole('heading', { name: 'Cameras', level: 1 }).waitFor();
  return opened;
}

/** Runs `body` with a browser whose fake webcam plays `y4m`. */
export async function withFakeCamera(y4m, body) {
  const browser = await launch(fakeCameraFlags(y4m));
  try {
    await body(browser);
  } finally {
    await browser.close();
  }
}

/** Files for the photo pickers. */
export const files = (() => {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-photos-'));
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  const make = (name, bytes) => {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return path;
  };
  return {
    plate: make('gate.png', png),
    person: make('john_smith-2.png', png),
    other: make('mary-jones.png', png),
    gif: make('clip.gif', Buffer.from('GIF89a')),
  };
})();
