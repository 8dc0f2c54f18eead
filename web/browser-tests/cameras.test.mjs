// Camera rules and the camera host engine, against the mocked interface: the rule editors
// on their own page (fixture/), runners watching a fake webcam, and a network camera
// reading its live playlist through the mock's loopback addresses.

import assert from 'node:assert/strict';
import { files, HOST, hostedCamera, list, withFakeCamera } from './cameras-fixtures.mjs';
import {
  apiCalls,
  mockCalls,
  openPage,
  ready,
  shot,
  test,
  testMedia,
  waitUntil,
} from './harness.mjs';

// ---------------------------------------------------------------------------
// Rule editors

const editor = (env, name, config = {}) =>
  openPage(env.browser, env.origin, config, { path: `/fixture/#${name}`, viewport: { width: 760, height: 900 } });

const shown = async (page) => JSON.parse(await page.getByTestId('value').innerText());

async function pastePlates(page, text) {
  const input = page.getByRole('textbox', { name: 'Plates' });
  await input.focus();
  await input.evaluate((el, t) => {
    const data = new DataTransfer();
    data.setData('text', t);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

test('plate lists: pasting, typing, new lists, plates read from photos, the grace field', async (env) => {
  const { page } = await editor(env, 'settings=illegal_parking', {
    api: { 'POST /api/cameras/read-plates': { value: { status: 200, body: { plates: ['KA01AB1234', 'dl3c 4567'] } } } },
  });
  await pastePlates(page, 'ka01ab1234, MH-12 XY 9999;x');
  await page.getByText('Added 2 plates.').waitFor();
  const typed = page.getByRole('textbox', { name: 'Plates' });
  await typed.fill('ab 12');
  assert.equal(await typed.inputValue(), 'AB 12', 'upper-cased as typed');
  await typed.press('Enter');
  assert.equal(await typed.inputValue(), '');
  await typed.fill('x');
  await typed.press('Enter');
  assert.equal(await typed.inputValue(), 'X', 'nothing added, the text stays');
  assert.deepEqual((await shown(page)).authorizedPlates, ['KA01AB1234', 'MH12XY9999', 'AB12']);

  await page.getByRole('tab', { name: 'New list' }).click();
  await page.getByRole('textbox', { name: 'List name' }).fill('Authorized');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByText("There's already a list with that name.").waitFor();
  await page.getByRole('textbox', { name: 'List name' }).fill('  Blocked   vehicles ');
  await page.getByRole('textbox', { name: 'List name' }).press('Enter');
  await page.getByText("Plates on Blocked vehicles are reported the moment they're seen.").waitFor();

  await page.getByTestId('plate-photos').setInputFiles([files.plate, files.gif]);
  await page.getByText('Read 2 plates, added 2 new to Blocked vehicles. Check them below.').waitFor();
  const sent = await apiCalls(page, 'POST', '/api/cameras/read-plates');
  assert.equal(sent.length, 1, 'only the PNG was read');
  assert.match(JSON.parse(sent[0].body).image, /^data:image\/png;base64,/);
  assert.deepEqual((await shown(page)).plateLists, [{ name: 'Blocked vehicles', alert: true, plates: ['KA01AB1234', 'DL3C4567'] }]);

  const grace = page.getByRole('spinbutton', { name: "Report after it's parked for" });
  await grace.fill('5000');
  await grace.press('Tab');
  assert.equal((await shown(page)).graceMin, 1440);
  await grace.fill('');
  await grace.press('Tab');
  assert.equal(await grace.inputValue(), '1440', 'an empty field shows the value again');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'rules-plate-lists');

  await page.getByRole('button', { name: 'Remove DL3C4567' }).click();
  await page.getByRole('button', { name: 'Delete the Blocked vehicles list' }).click();
  await page.getByText('Authorized vehicles can park here.', { exact: false }).waitFor();
  assert.deepEqual((await shown(page)).plateLists, []);
});

test('plates read from photos join the lists as they are when reading ends, and other edits made meanwhile stay', async (env) => {
  const { page } = await editor(env, 'settings=illegal_parking', {
    api: { 'POST /api/cameras/read-plates': { hold: true } },
  });
  await page.getByTestId('plate-photos').setInputFiles([files.plate]);
  await page.getByText('Reading 1 of 1…').waitFor();
  const typed = page.getByRole('textbox', { name: 'Plates' });
  await typed.fill('AB 12');
  await typed.press('Enter');
  const grace = page.getByRole('spinbutton', { name: "Report after it's parked for" });
  await grace.fill('25');
  await grace.press('Tab');
  assert.equal((await shown(page)).graceMin, 25);
  await page.evaluate(() => window.__mock.release('POST /api/cameras/read-plates', { status: 200, body: JSON.stringify({ plates: ['KA01AB1234'] }) }));
  await page.getByText('Read 1 plate, added 1 new to Authorized. Check them below.').waitFor();
  const config = await shown(page);
  assert.deepEqual([config.authorizedPlates, config.graceMin], [['AB12', 'KA01AB1234'], 25]);
});

test('checkbox sets never empty, and the schedule\'s hours', async (env) => {
  const { page } = await editor(env, 'settings=intrusion');
  const people = page.getByRole('checkbox', { name: 'People' });
  await people.uncheck().catch(() => undefined);
  assert.deepEqual((await shown(page)).classes, ['person']);
  assert.equal(await people.isChecked(), true);
  await page.getByRole('checkbox', { name: 'Vehicles' }).check();
  await people.uncheck();
  assert.deepEqual((await shown(page)).classes, ['vehicle']);

  await page.getByRole('button', { name: 'Set hours' }).click();
  const schedule = () => shown(page).then((c) => c.schedule);
  assert.deepEqual(await schedule(), { mode: 'hours', from: '20:00', to: '08:00', tz: 'UTC' });
  await page.getByLabel('From').fill('22:30');
  assert.equal((await schedule()).from, '22:30');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'rules-intrusion');
  await page.getByRole('button', { name: 'Set hours' }).click();
  assert.equal((await schedule()).from, '20:00');
  await page.getByRole('button', { name: 'Always' }).click();
  assert.deepEqual(await schedule(), { mode: 'always' });

  const hazards = await editor(env, 'settings=hazards');
  for (const label of ['Fire', 'Smoke', 'Flooding']) await hazards.page.getByRole('checkbox', { name: label }).uncheck();
  await hazards.page.getByRole('checkbox', { name: 'Storm / strong wind' }).uncheck().catch(() => undefined);
  await hazards.page.getByRole('radio', { name: 'High' }).click();
  const config = await shown(hazards.page);
  assert.deepEqual([config.hazards, config.sensitivity], [['storm'], 'high']);
});

test('people: photos become named rows, a refused save keeps them, lists are checked', async (env) => {
  const { page } = await editor(env, 'people');
  await page.getByText('People on Staff are allowed. Use clear, front-facing photos.').waitFor();
  await page.getByTestId('people-photos').setInputFiles([files.person, files.gif]);
  await page.getByText('1 photo was skipped (JPEG or PNG up to 8 MB).').waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Name' }).inputValue(), 'John Smith');
  await page.getByRole('button', { name: 'Add more photos' }).waitFor();

  await page.evaluate(() => (window.__peopleAnswer = 'That photo has no face in it.'));
  await page.getByRole('button', { name: 'Add 1 person' }).click();
  await page.getByText('That photo has no face in it.').waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Name' }).count(), 1, 'the rows stay');
  await page.getByRole('textbox', { name: 'Name' }).fill('   ');
  await page.getByRole('button', { name: 'Add 1 person' }).click();
  await page.getByText('Give everyone a name first.').waitFor();
  await page.getByRole('textbox', { name: 'Name' }).fill(' John Smith ');
  await page.evaluate(() => (window.__peopleAnswer = null));
  await page.getByRole('button', { name: 'Add 1 person' }).click();
  await page.getByRole('button', { name: 'Remove John Smith' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__added.map((r) => [r.name, r.list])), [
    ['John Smith', 'staff'],
    ['John Smith', 'staff'],
  ]);

  await page.getByRole('tab', { name: 'New list' }).click();
  await page.getByRole('textbox', { name: 'List name' }).fill('Night: crew');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByText('Give the list a name (up to 40 characters).').waitFor();
  await page.getByRole('textbox', { name: 'List name' }).fill('banned');
  await page.getByRole('radio', { name: 'Alert when seen' }).click();
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByText("There's already a list with that name.").waitFor();
  await page.getByRole('textbox', { name: 'List name' }).fill('Contractors');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByText("Anyone on Contractors triggers an alert the moment they're seen. Use clear, front-facing photos.").waitFor();
  await page.getByRole('tab', { name: /Banned/ }).click();
  await page.getByRole('button', { name: 'Remove Rex Vane' }).click();
  assert.deepEqual((await shown(page)).map((p) => p[0]), ['Ada Marsh', 'John Smith']);
  await page.getByRole('tab', { name: /Staff/ }).click();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'rules-people');
});

test('zone: a dragged rectangle, one too small to keep, and the whole view again', async (env) => {
  const { page } = await editor(env, 'zone');
  await page.getByText('Draw the restricted area, or keep the whole view.').waitFor();
  const box = await page.getByTestId('zone-surface').boundingBox();
  const drag = async (x1, y1, x2, y2) => {
    await page.mouse.move(box.x + box.width * x1, box.y + box.height * y1);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * x2, box.y + box.height * y2, { steps: 4 });
    await page.mouse.up();
  };
  await drag(0.6, 0.8, 0.2, 0.3);
  const zone = await shown(page);
  assert.deepEqual(Object.values(zone).map((v) => Math.round(v * 100) / 100), [0.2, 0.3, 0.4, 0.5]);
  await drag(0.1, 0.1, 0.13, 0.6);
  assert.deepEqual(await shown(page), zone, 'a rectangle 0.03 wide is dropped');
  await page.getByText('Draw the restricted area', { exact: true }).waitFor();
  await shot(page, 'rules-zone');
  await page.getByRole('button', { name: 'Use whole view' }).click();
  assert.equal(await shown(page), null);
});

// ---------------------------------------------------------------------------
// The engine

const cameraList = (...cameras) => list(cameras, { summary: { total: cameras.length, online: 0, openAlerts: 0, alertsToday: 0 } });

const frames = async (page, id) => (await apiCalls(page, 'POST', `/api/cameras/${id}/frames`)).map((c) => JSON.parse(c.body));

test('a hosted webcam sends frames while it moves, a heartbeat, and the alerts of its answers pop up', async (env) => {
  const { moving } = testMedia();
  await withFakeCamera(moving, async (browser) => {
    const alert = { id: 'f1', title: 'Person in the restricted area', severity: 'critical', status: 'open', cameraId: 'cam-w', cameraName: 'Loading bay', createdAt: new Date().toISOString() };
    const { page, context } = await openPage(
      browser,
      env.origin,
      ready({
        api: {
          'GET /api/cameras': cameraList(hostedCamera('cam-w')),
          'POST /api/cameras/cam-w/frames': [
            { value: { status: 200, body: { summary: { active: false, persons: 1 }, alerts: [alert] } } },
            { value: { status: 200, body: { summary: { active: false, persons: 2 } } } },
          ],
        },
      }),
      { storage: { 'velmora-host-id': HOST } },
    );
    await waitUntil(async () => (await frames(page, 'cam-w')).length >= 3, { timeout: 15_000, message: 'three frames' });
    const sent = await frames(page, 'cam-w');
    assert.ok(sent.every((f) => f.hostId === HOST && /^data:image\/jpeg;base64,\/9j\//.test(f.image)), 'JPEG frames from this host');
    const heartbeats = (await apiCalls(page, 'POST', '/api/cameras/cam-w/heartbeat')).map((c) => JSON.parse(c.body));
    assert.deepEqual(heartbeats[0], { hostId: HOST, status: 'online' });
    await page.locator('[data-toast-id="f1"]').getByText('Person in the restricted area').waitFor();

    await page.getByRole('link', { name: /^Alerts/ }).click();
    const card = page.getByRole('button', { name: /Loading bay/ });
    await card.getByText('Watching').waitFor();
    await card.getByText('2 people').waitFor({ timeout: 10_000 });
    await waitUntil(() => card.locator('video').evaluate((v) => v.readyState >= 2 && v.videoWidth === 320), { message: 'live picture' });
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'cameras-hosted-webcam');
    assert.deepEqual(context.pageErrors, []);
  });
});

test('a motion-gated webcam that sees a still picture sends its first frame only', async (env) => {
  const { still } = testMedia();
  await withFakeCamera(still, async (browser) => {
    const { page, context } = await openPage(
      browser,
      env.origin,
      ready({ api: { 'GET /api/cameras': cameraList(hostedCamera('cam-s')) } }),
      { storage: { 'velmora-host-id': HOST } },
    );
    await waitUntil(async () => (await frames(page, 'cam-s')).length === 1, { timeout: 10_000, message: 'the first frame' });
    await page.waitForTimeout(5_000);
    assert.equal((await frames(page, 'cam-s')).length, 1);
    assert.deepEqual(context.pageErrors, []);
  });
});

test('a network camera plays its playlist through the loopback address and sends frames; its address stays private', async (env) => {
  testMedia();
  const address = 'rtsp://viewer:s3cret@10.0.0.9:554/live';
  const { page, context } = await openPage(
    env.browser,
    env.origin,
    ready({
      commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-n/stream.m3u8' } },
      api: {
        'GET /api/cameras': cameraList(hostedCamera('cam-n', { name: 'Yard', workflow: 'ppe' })),
        'POST /api/cameras/cam-n/frames': { value: { status: 200, body: { summary: { active: false, note: 'Two workers, both in gear' } } } },
      },
    }),
    { storage: { 'velmora-host-id': HOST, 'velmora-camera-addresses': JSON.stringify({ 'cam-n': address }) } },
  );
  await waitUntil(async () => (await frames(page, 'cam-n')).length >= 2, { timeout: 20_000, message: 'frames of the network camera' });
  assert.deepEqual(await mockCalls(page, 'rtsp_start'), [{ cameraId: 'cam-n', url: address }]);
  await page.getByRole('link', { name: /^Alerts/ }).click();
  const video = page.getByRole('button', { name: /Yard/ }).locator('video');
  await waitUntil(() => video.evaluate((v) => v.readyState >= 2 && v.videoWidth === 640), { timeout: 10_000, message: 'the playlist plays' });
  await page.getByText('Two workers, both in gear').waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'cameras-network-camera');

  const everything = JSON.stringify(await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd !== 'rtsp_start')));
  assert.ok(!everything.includes('s3cret') && !everything.includes('rtsp://'), 'the address left the page');
  assert.deepEqual(context.pageErrors, []);
});

test('a hidden network camera reads its live playlist itself: each segment once, frames of its picture, motion from its moving picture', async (env) => {
  testMedia();
  const { page, context } = await openPage(
    env.browser,
    env.origin,
    ready({
      commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-m/stream.m3u8' } },
      api: {
        'GET /api/cameras': cameraList(hostedCamera('cam-m', { name: 'Gate', workflow: 'intrusion', config: { intervalSec: 2 } })),
        'POST /api/cameras/cam-m/frames': { value: { status: 200, body: { summary: { active: false } } } },
      },
    }),
    { storage: { 'velmora-host-id': HOST, 'velmora-camera-addresses': JSON.stringify({ 'cam-m': 'rtsp://10.0.0.7/live' }) } },
  );
  // Motion-gated: past the first frame, only the moving picture sends more.
  await waitUntil(async () => (await frames(page, 'cam-m')).length >= 3, { timeout: 20_000, message: 'frames after motion' });
  const images = (await frames(page, 'cam-m')).map((f) => f.image);
  assert.equal(new Set(images).size, images.length, 'a frame sent twice');
  const pictures = await page.evaluate((sources) => Promise.all(sources.map(async (src) => {
    const [head, data] = src.split(',');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const px = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let min = 255;
    let max = 0;
    for (let i = 0; i < px.length; i += 4) {
      const luma = 0.3 * px[i] + 0.59 * px[i + 1] + 0.11 * px[i + 2];
      min = Math.min(min, luma);
      max = Math.max(max, luma);
    }
    return { head, width: bitmap.width, height: bitmap.height, picture: max - min > 100 };
  })), images);
  for (const p of pictures) assert.deepEqual(p, { head: 'data:image/jpeg;base64', width: 640, height: 360, picture: true });
  const segments = context.cameraRequests.filter((name) => name.endsWith('.ts'));
  assert.ok(segments.length >= 3, `segments read: ${segments}`);
  assert.deepEqual(segments, [...new Set(segments)], 'a segment fetched twice');
  assert.deepEqual(context.pageErrors, []);
});

test('a hidden network camera whose stream stops sends no picture twice, and its card says the stream was interrupted', async (env) => {
  testMedia();
  const { page, context } = await openPage(
    env.browser,
    env.origin,
    ready({
      commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-s/stream.m3u8' } },
      api: {
        'GET /api/cameras': cameraList(hostedCamera('cam-s', { name: 'Quay', workflow: 'ppe', config: { intervalSec: 2 } })),
        'POST /api/cameras/cam-s/frames': { value: { status: 200, body: { summary: { active: false } } } },
      },
    }),
    { storage: { 'velmora-host-id': HOST, 'velmora-camera-addresses': JSON.stringify({ 'cam-s': 'rtsp://10.0.0.8/live' }) } },
  );
  await waitUntil(async () => (await frames(page, 'cam-s')).length >= 2, { timeout: 20_000, message: 'frames of the moving stream' });
  context.cameraStoppedAt = Date.now();
  await page.getByRole('link', { name: /^Alerts/ }).click();
  await page.getByRole('button', { name: /Quay/ }).getByText("The camera's stream was interrupted. Reconnecting…").waitFor({ timeout: 30_000 });
  const images = (await frames(page, 'cam-s')).map((f) => f.image);
  assert.equal(new Set(images).size, images.length, 'a picture sent twice');
  assert.deepEqual(context.pageErrors, []);
});
