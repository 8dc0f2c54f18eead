// The camera detail panel against the mocked interface: every action on a camera, watching
// it from this computer, its place on the map, its area and its people lists.

import assert from 'node:assert/strict';
import { camera, files, HOST, list, openCameras, withFakeCamera } from './cameras-fixtures.mjs';
import { apiCalls, mockCalls, shot, test, testMedia, waitUntil } from './harness.mjs';

const panel = (page, name = 'Loading bay') =>
  page.getByRole('region', { name, exact: true }).or(page.getByRole('dialog', { name, exact: true }));
const saved = (cam) => ({ value: { status: 200, body: { camera: cam } } });
const patches = async (page, id) => (await apiCalls(page, 'PATCH', `/api/cameras/${id}`)).map((c) => JSON.parse(c.body));

async function openPanel(page, name = 'Loading bay') {
  await page.getByRole('button', { name: new RegExp(name) }).first().click();
  await panel(page, name).getByRole('heading', { name }).waitFor();
  return panel(page, name);
}

test('detail: pause and resume elsewhere, rules, group and tracking, alert delivery, a refused save, recent alerts', async (env) => {
  const base = camera('cam-1', { lastAlertAt: null, discord: null });
  const { page } = await openCameras(env, {
    api: {
      'GET /api/cameras': list([base], { groups: [{ id: 'g1', name: 'Plant 2' }] }),
      'GET /api/cameras/cam-1': {
        value: {
          status: 200,
          body: { people: [], alerts: [{ id: 'a1', title: 'Worker without a helmet', severity: 'warning', status: 'acknowledged', cameraId: 'cam-1', createdAt: new Date(Date.now() - 7_200_000).toISOString(), imagePath: '/api/cameras/alerts/a1/image' }] },
        },
      },
      'PATCH /api/cameras/cam-1': [
        saved({ ...base, enabled: false, status: 'paused' }),
        saved({ ...base, enabled: true }),
        saved({ ...base, name: 'Loading bay', config: { ...base.config, require: { helmet: true, vest: true, gloves: true } } }),
        { value: { status: 409, body: { error: 'Another change came first. Reload and try again.' } } },
        saved({ ...base, groupId: 'g1' }),
        saved({ ...base, groupId: 'g-new' }),
        saved({ ...base, trackPeople: true }),
        saved({ ...base, discord: 'Discord #alerts' }),
        saved({ ...base, discord: null }),
        saved({ ...base, notifyDesktop: false }),
      ],
      'POST /api/cameras/groups': { value: { status: 200, body: { group: { id: 'g-new', name: 'Yard' } } } },
    },
  });
  const p = await openPanel(page);
  await p.getByText('PPE check', { exact: true }).waitFor();
  await p.getByTestId('camera-host-line').getByText('On Front desk PC · seen 1 min ago').waitFor();
  await p.getByText('Worker without a helmet').waitFor();
  await p.getByText('2 h ago · acknowledged').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'detail-panel');

  await p.getByRole('button', { name: 'Pause' }).click();
  await p.getByRole('button', { name: 'Resume' }).waitFor();
  await p.getByText('Saved.').waitFor();
  await p.getByRole('button', { name: 'Resume' }).click();
  await p.getByRole('button', { name: 'Pause' }).waitFor();

  await p.getByRole('checkbox', { name: 'Gloves' }).check();
  await p.getByRole('button', { name: 'Save', exact: true }).first().click();
  await waitUntil(async () => (await patches(page, 'cam-1')).length === 3, { message: 'the rules saved' });
  await p.getByRole('button', { name: 'Save', exact: true }).first().click();
  await p.getByText('Another change came first. Reload and try again.').waitFor();

  const group = p.getByRole('combobox', { name: 'Group' });
  const loads = async () => (await apiCalls(page, 'GET', '/api/cameras')).length;
  let before = await loads();
  await group.selectOption('g1');
  await waitUntil(async () => (await loads()) > before, { message: 'reload after the group' });
  before = await loads();
  await group.selectOption({ label: '+ New group…' });
  await page.getByRole('dialog', { name: 'New group' }).getByRole('textbox').fill('Yard');
  await page.getByRole('dialog', { name: 'New group' }).getByRole('button', { name: 'Create' }).click();
  await waitUntil(async () => (await loads()) > before, { message: 'reload after the new group' });
  // The checkboxes show the saved record: they change once the answer is in.
  await waitUntil(async () => (await patches(page, 'cam-1')).length === 6 && (await group.isEnabled()), { message: 'the new group saved' });
  await p.getByRole('checkbox', { name: 'Follow people and vehicles' }).click();
  await waitUntil(async () => (await patches(page, 'cam-1')).length === 7, { message: 'tracking saved' });

  const hook = p.getByRole('textbox', { name: 'Discord webhook address' });
  await hook.fill('  https://discord.test/hook  ');
  await hook.locator('..').getByRole('button', { name: 'Save' }).click();
  await p.getByText('Discord #alerts').waitFor();
  assert.equal(await hook.inputValue(), '', 'emptied once saved');
  await p.getByRole('button', { name: 'Remove Discord' }).click();
  await p.getByText('not set').waitFor();
  await p.getByRole('checkbox', { name: 'Notifications on this device' }).click();
  await waitUntil(async () => (await patches(page, 'cam-1')).length === 10, { message: 'every save' });

  assert.deepEqual(
    (await patches(page, 'cam-1')).map((b) => (b.config ? { name: b.name, gloves: b.config.require.gloves } : b)),
    [
      { enabled: false },
      { enabled: true },
      { name: 'Loading bay', gloves: true },
      { name: 'Loading bay', gloves: true },
      { groupId: 'g1' },
      { groupId: 'g-new' },
      { trackPeople: true },
      { discordWebhookUrl: 'https://discord.test/hook' },
      { discordWebhookUrl: null },
      { notifyDesktop: false },
    ],
  );
  assert.deepEqual((await apiCalls(page, 'POST', '/api/cameras/groups')).map((c) => JSON.parse(c.body)), [{ name: 'Yard' }]);
  // Resumed while another computer hosts it: nothing starts here.
  assert.equal((await mockCalls(page, 'rtsp_start')).length, 0);
  assert.equal((await apiCalls(page, 'POST', '/api/cameras/cam-1/heartbeat')).length, 0);
});

test('watch from this computer: the webcam of the camera\'s label (else the default), and a network camera by its address', async (env) => {
  const { moving } = testMedia();
  await withFakeCamera(moving, async (browser) => {
    const cam = camera('cam-w', { deviceLabel: 'Some other webcam' });
    const { page } = await openCameras(env, {
      browser,
      api: {
        'GET /api/cameras': list([cam]),
        'PATCH /api/cameras/cam-w': saved({ ...cam, hostId: HOST, hostName: 'Velmora for Linux', deviceLabel: moving }),
        'POST /api/cameras/cam-w/frames': { value: { status: 200, body: { summary: { active: false, persons: 1 } } } },
      },
    });
    const p = await openPanel(page);
    await p.getByRole('button', { name: 'Watch from this computer' }).click();
    await p.getByText('Now watching from this computer.').waitFor();
    const [moved] = await patches(page, 'cam-w');
    assert.deepEqual(moved, { hostId: HOST, hostName: 'Velmora for Linux', deviceLabel: moving, enabled: true });
    assert.ok(JSON.parse(await page.evaluate(() => localStorage.getItem('velmora-camera-devices')))['cam-w']);
    await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras/cam-w/frames')).length >= 1, { timeout: 10_000, message: 'frames' });
    await p.getByText('1 person', { exact: true }).or(page.getByText('1 person', { exact: true })).first().waitFor();
  });

  testMedia();
  const net = camera('cam-n', { name: 'Yard', deviceLabel: 'Network camera', workflow: 'intrusion', workflowLabel: 'Intrusion' });
  const address = 'rtsp://viewer:pw@10.0.0.8/live';
  const { page } = await openCameras(env, {
    commands: { rtsp_start: [{ error: 'The camera did not answer. Check its address.' }, { value: 'velmora-rtsp://localhost/cam-n/stream.m3u8' }] },
    api: {
      'GET /api/cameras': list([net]),
      'PATCH /api/cameras/cam-n': saved({ ...net, hostId: HOST, hostName: 'Velmora for Linux' }),
    },
  });
  const p = await openPanel(page, 'Yard');
  for (const typed of ['rtsp://10.0.0.8/wrong', address]) {
    await p.getByRole('button', { name: 'Watch from this computer' }).click();
    const ask = page.getByRole('dialog', { name: 'Watch from this computer' });
    await ask.getByRole('textbox').fill(typed);
    await ask.getByRole('button', { name: 'Connect' }).click();
    if (typed !== address) await p.getByText('The camera did not answer. Check its address.').waitFor();
  }
  await p.getByText('Now watching from this computer.').waitFor();
  assert.equal((await patches(page, 'cam-n')).length, 1, 'the camera moved only once its address worked');
  assert.deepEqual((await patches(page, 'cam-n'))[0].deviceLabel, 'Network camera');
  assert.deepEqual((await mockCalls(page, 'rtsp_start')).map((a) => a.cameraId), ['cam-n', 'cam-n', 'cam-n']);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('velmora-camera-addresses'))), { 'cam-n': address });
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora-camera-devices')), null, 'no webcam was opened for it');

  // Removing it stops its stream here and forgets its address.
  await page.evaluate(() => {
    window.__mock.config.api['GET /api/cameras'] = { value: { status: 200, body: { cameras: [], summary: { total: 0, online: 0, openAlerts: 0, alertsToday: 0 }, canEdit: true } } };
  });
  await p.getByRole('button', { name: 'Remove camera' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove Yard?' });
  await confirm.getByText('Its alerts and authorized people are deleted too.').waitFor();
  await confirm.getByRole('button', { name: 'Remove' }).click();
  await p.waitFor({ state: 'detached' });
  assert.equal((await apiCalls(page, 'DELETE', '/api/cameras/cam-n')).length, 1);
  assert.deepEqual((await mockCalls(page, 'rtsp_stop')).map((a) => a.cameraId), ['cam-n']);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('velmora-camera-addresses'))), {});
  await page.getByText('Connect your first camera').waitFor();
});

test('location: search, a click on the map, the checks of the fields, and off the map again', async (env) => {
  const cam = camera('cam-1');
  const placed = { ...cam, latitude: 12.9716, longitude: 77.5946, heading: 90, fovDeg: 180 };
  const { page, context } = await openCameras(env, {
    api: {
      'GET /api/cameras': list([cam]),
      'GET /api/cameras/geocode?q=Nowhere%20at%20all': { value: { status: 200, body: { results: [] } } },
      'GET /api/cameras/geocode?q=MG%20Road': { value: { status: 200, body: { results: [{ lat: 12.9756, lng: 77.6066, label: 'MG Road, Bengaluru' }, { lat: 19.07, lng: 72.87, label: 'MG Road, Mumbai' }] } } },
      'PATCH /api/cameras/cam-1': [saved(placed), saved({ ...cam })],
    },
  });
  const p = await openPanel(page);
  const search = p.getByRole('textbox', { name: 'Search an address or place' });
  const find = p.getByRole('button', { name: 'Search' });
  await search.fill(' MG ');
  assert.equal(await find.isDisabled(), true, 'two letters');
  await search.fill('Nowhere at all');
  await find.click();
  await p.getByText('No places found. Try a fuller address, or click the map.').waitFor();
  await search.fill('MG Road');
  await search.press('Enter');
  await p.getByRole('button', { name: 'MG Road, Bengaluru' }).click();
  assert.equal(await p.getByRole('button', { name: 'MG Road, Mumbai' }).count(), 0, 'the list closes');
  const field = (name) => p.getByRole('textbox', { name });
  assert.deepEqual([await field('Latitude').inputValue(), await field('Longitude').inputValue()], ['12.9756', '77.6066']);

  // One placed camera shows at zoom 17; a click (that moves 2 pixels) places it there.
  const map = p.getByTestId('tile-map');
  await waitUntil(async () => (await map.getAttribute('data-zoom')) === '17', { message: 'zoom 17' });
  await waitUntil(() => context.tileRequests.some((t) => t.startsWith('/17/')), { message: 'tiles at zoom 17' });
  const box = await map.boundingBox();
  await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 62, box.y + box.height / 2);
  await page.mouse.up();
  const lng = Number(await field('Longitude').inputValue());
  assert.ok(lng > 77.6066 && lng < 77.61, `the click is east of the centre (${lng})`);
  assert.equal(Number(await field('Latitude').inputValue()).toFixed(3), '12.976');

  await field('Faces (degrees, 0 = north)').fill('east');
  await p.getByRole('button', { name: 'Save location' }).click();
  await p.getByText('Heading must be a number of degrees.').waitFor();
  await field('Latitude').fill('91');
  assert.equal(await p.getByRole('button', { name: 'Save location' }).isDisabled(), true, 'latitude 91');
  await field('Latitude').fill('12.9716');
  await field('Longitude').fill('77.5946');
  await field('Faces (degrees, 0 = north)').fill('90');
  await field('Field of view (degrees)').fill('200');
  await page.evaluate(() => document.fonts.ready);
  await p.getByRole('button', { name: 'Save location' }).scrollIntoViewIfNeeded();
  await shot(page, 'detail-location');
  await p.getByRole('button', { name: 'Save location' }).click();
  // The answer shows beside the button that was pressed (in view), and the fields read what was saved.
  const answer = p.getByText('Saved.', { exact: true });
  await answer.waitFor();
  const near = await answer.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save location').getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight && Math.abs(box.top - button.top) < 120;
  });
  assert.ok(near, '"Saved." is out of view, away from "Save location"');
  assert.equal(await field('Field of view (degrees)').inputValue(), '180');
  await p.getByRole('button', { name: 'Remove from map' }).click();
  await waitUntil(async () => (await patches(page, 'cam-1')).length === 2, { message: 'both saves' });
  assert.deepEqual(await patches(page, 'cam-1'), [
    { latitude: 12.9716, longitude: 77.5946, heading: 90, fovDeg: 180 },
    { latitude: null, longitude: null, heading: null },
  ]);
  // The fields empty once the second save's answer has come back.
  await waitUntil(async () => (await field('Latitude').inputValue()) === '', { message: 'the emptied latitude' });
});

test('area on a snapshot, and people added to the lists of a face-access camera', async (env) => {
  const cam = camera('cam-f', {
    name: 'Server room',
    workflow: 'unauthorized_access',
    workflowLabel: 'Face access',
    snapshotPath: '/api/cameras/cam-f/snapshot',
    zone: { x: 0.1, y: 0.1, w: 0.3, h: 0.3 },
  });
  const { page } = await openCameras(env, {
    api: {
      'GET /api/cameras': list([cam]),
      'GET /api/cameras/cam-f': { value: { status: 200, body: { people: [{ id: 'p1', name: 'John SMITH', list: 'staff', photos: 1 }], alerts: [] } } },
      'PATCH /api/cameras/cam-f': saved({ ...cam, zone: { x: 0.5, y: 0.5, w: 0.25, h: 0.25 } }),
      'POST /api/cameras/cam-f/people': [{ value: { status: 200, body: {} } }, { value: { status: 400, body: { error: 'No face in that photo.' } } }],
      'DELETE /api/cameras/cam-f/people/p1': { value: { status: 404, body: { error: 'This person is no longer on the list.' } } },
    },
  });
  const p = await openPanel(page, 'Server room');

  await p.getByRole('button', { name: 'Redraw area' }).click();
  const surface = p.getByTestId('zone-surface');
  await surface.locator('img').waitFor();
  assert.equal(await p.locator('[data-testid="zone-surface"] video').count(), 0, 'no webcam for a camera hosted elsewhere');
  await p.getByRole('button', { name: 'Cancel' }).click();
  await p.getByRole('button', { name: 'Redraw area' }).click();
  await surface.scrollIntoViewIfNeeded();
  const box = await surface.boundingBox();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75, { steps: 3 });
  await page.mouse.up();
  await p.getByRole('button', { name: 'Save area' }).click();
  await p.getByRole('button', { name: 'Redraw area' }).waitFor();
  const [zone] = await patches(page, 'cam-f');
  assert.deepEqual(Object.values(zone.zone).map((v) => Math.round(v * 100) / 100), [0.5, 0.5, 0.25, 0.25]);

  // John Smith is on the staff list already (in other letters): his photo joins him; on the
  // watchlist the same name is someone new.
  await p.getByTestId('people-photos').setInputFiles([files.person]);
  await p.getByRole('button', { name: 'Add 1 person' }).click();
  await p.getByRole('tab', { name: /Watchlist/ }).click();
  await p.getByTestId('people-photos').setInputFiles([files.person]);
  await p.getByRole('button', { name: 'Add 1 person' }).click();
  await p.getByText('Not added. John Smith: No face in that photo.').waitFor();
  const sent = (await apiCalls(page, 'POST', '/api/cameras/cam-f/people')).map((c) => JSON.parse(c.body));
  assert.deepEqual(sent.map(({ image: _image, ...rest }) => rest), [{ personId: 'p1' }, { name: 'John Smith', list: 'watchlist' }]);
  assert.equal((await apiCalls(page, 'GET', '/api/cameras/cam-f')).length, 3, 'the people are loaded again after each add');

  await p.getByRole('tab', { name: /Staff/ }).click();
  await p.getByRole('button', { name: 'Remove John SMITH' }).click();
  await p.getByText('This person is no longer on the list.').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'detail-people');
});

test('"Watch from this computer" comes back when a frame answer stopped the runner here', async (env) => {
  testMedia();
  const net = camera('cam-n', { name: 'Yard', deviceLabel: 'Network camera', workflow: 'intrusion', workflowLabel: 'Intrusion', hostId: HOST, hostName: 'Velmora for Linux', config: { intervalSec: 2 } });
  const { page } = await openCameras(env, {
    commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-n/stream.m3u8' } },
    api: {
      'GET /api/cameras': list([net]),
      'POST /api/cameras/cam-n/frames': { value: { status: 409, body: { error: 'Another computer watches this camera now.' } } },
    },
    storage: { 'velmora-camera-addresses': JSON.stringify({ 'cam-n': 'rtsp://10.0.0.8/live' }) },
  });
  const p = await openPanel(page, 'Yard');
  await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras/cam-n/frames')).length === 1, { timeout: 10_000, message: 'a frame' });
  await p.getByText('Another computer watches this camera now.').first().waitFor();
  await p.getByRole('button', { name: 'Watch from this computer' }).waitFor();
});

for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`plate lists at ${viewport.width}×${viewport.height}: the plate field's hint reads whole, as written`, async (env) => {
    const parking = camera('cam-p', {
      name: 'Gate lot',
      workflow: 'illegal_parking',
      workflowLabel: 'Illegal parking',
      config: { intervalSec: 10, plateLists: [{ name: 'Blocked vehicles', alert: true, plates: [] }] },
    });
    const { page } = await openCameras(env, {
      api: { 'GET /api/cameras': list([parking]), 'GET /api/cameras/cam-p': { value: { status: 200, body: { people: [], alerts: [] } } } },
    });
    await page.setViewportSize(viewport);
    const p = await openPanel(page, 'Gate lot');
    const plates = p.getByRole('textbox', { name: 'Plates' });
    await plates.scrollIntoViewIfNeeded();
    await page.evaluate(() => document.fonts.ready);
    await shot(page, `detail-plates-${viewport.width}`);
    const field = await plates.evaluate((el) => {
      const style = getComputedStyle(el, '::placeholder');
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const own = getComputedStyle(el);
      const room = el.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
      return { transform: style.textTransform, need: ctx.measureText(el.placeholder).width, room };
    });
    assert.equal(field.transform, 'none', 'the hint is not upper-cased');
    assert.ok(field.need <= field.room, `the hint needs ${field.need} px, has ${field.room}`);
    await plates.fill('ka 01');
    assert.equal(await plates.inputValue(), 'KA 01', 'typed text is upper-cased');
  });
}
