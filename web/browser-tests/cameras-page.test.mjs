// The cameras page against the mocked interface: cards and their states, groups, category
// chips, and the grid or map choice.

import assert from 'node:assert/strict';
import { apiCalls, openPage, ready, shot, signedInPage, test, testMedia, waitUntil } from './harness.mjs';
import { camera, list, openCameras, HOST, at } from './cameras-fixtures.mjs';

test('cards by group: stats, categories, a group deleted elsewhere, and the local runner before the record', async (env) => {
  const cameras = [
    camera('cam-1', { name: 'Loading bay', groupId: 'g-plant', status: 'online', openAlerts: 2, snapshotPath: '/api/cameras/cam-1/snapshot' }),
    camera('cam-2', { name: 'Back fence', workflow: 'intrusion', workflowLabel: 'Intrusion', groupId: 'g-gone', status: 'offline', lastSeenAt: null }),
    camera('cam-3', { name: 'Gate parking', workflow: 'illegal_parking', workflowLabel: 'Illegal parking', status: 'paused', enabled: false, lastAlertAt: at(90) }),
    // Hosted here with an address that fails to connect: the runner's error shows, not "online".
    camera('cam-4', { name: 'Dock door', hostId: HOST, hostName: 'Velmora for Linux', status: 'online', groupId: 'g-plant' }),
  ];
  const { page } = await openCameras(env, {
    api: { 'GET /api/cameras': list(cameras, { groups: [{ id: 'g-plant', name: 'Plant 2' }, { id: 'g-north', name: 'North gate' }] }) },
    commands: { rtsp_start: { error: 'The camera did not answer. Check its address.' } },
    storage: { 'velmora-camera-addresses': JSON.stringify({ 'cam-4': 'rtsp://10.0.0.4/live' }) },
  });

  const plant = page.getByRole('region', { name: 'Plant 2' });
  // The dock door's runner here needs attention, so it does not count as watching.
  await plant.getByText('1/2 watching').waitFor();
  await plant.getByText('· 2 open').waitFor();
  const dock = plant.getByRole('button', { name: /Dock door/ });
  await dock.getByText('Needs attention').waitFor();
  await dock.getByText('The camera did not answer. Check its address.').waitFor();
  await plant.getByRole('button', { name: /Loading bay/ }).getByText('PPE check · Front desk PC').waitFor();

  await page.getByRole('region', { name: 'North gate' }).getByText('No cameras yet. Open a camera and pick this group under “Site & tracking”.').waitFor();
  const loose = page.getByRole('region', { name: 'Not in a group' });
  await loose.getByRole('button', { name: /Back fence/ }).getByText('Seen never').waitFor();
  await loose.getByRole('button', { name: /Gate parking/ }).getByText('Paused').waitFor();
  await loose.getByRole('button', { name: /Gate parking/ }).getByText('Last alert 1 h ago').waitFor();

  const stats = await page.locator('main, body').first().innerText();
  assert.match(stats, /Watching\s+1 \/ 4/);
  assert.match(stats, /Offline\s+1/);

  const chips = page.getByRole('group', { name: 'Categories' });
  assert.deepEqual(await chips.getByRole('button').allInnerTexts().then((t) => t.map((x) => x.replace(/\s+/g, ' ').trim())), [
    'Workplace safety 1/2 watching 2',
    'Security 0/1 watching',
    'Traffic & parking 0/1 watching',
  ]);
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'cameras-page-groups');

  await chips.getByRole('button', { name: /Security/ }).click();
  await waitUntil(async () => (await page.getByRole('button', { name: /Loading bay/ }).count()) === 0, { message: 'filtered' });
  assert.equal(await page.getByRole('button', { name: /Back fence/ }).count(), 1);
  await chips.getByRole('button', { name: /Security/ }).click();
  await page.getByRole('button', { name: /Loading bay/ }).waitFor();

  // The smallest window: the panel is a drawer over the page.
  await page.setViewportSize({ width: 900, height: 700 });
  await shot(page, 'cameras-page-narrow');
  await page.getByRole('button', { name: /Loading bay/ }).click();
  await page.getByRole('dialog', { name: 'Loading bay' }).getByText('On Front desk PC', { exact: false }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'detail-panel-narrow');
});

test('the figures follow the cards and the Alerts badge, and groups without cameras stay editable', async (env) => {
  testMedia();
  const hosted = camera('cam-h', { name: 'Dock door', hostId: HOST, hostName: 'Velmora for Linux', status: 'offline', workflow: 'intrusion', workflowLabel: 'Intrusion' });
  const openAlert = (id) => ({ id, title: 'Person in the area', severity: 'warning', status: 'open', cameraId: 'cam-h', cameraName: 'Dock door', createdAt: at(1) });
  const { page } = await openCameras(env, {
    // The list's own figures lag: nothing watching, one open alert.
    api: {
      'GET /api/cameras': list([hosted], { summary: { total: 0, online: 0, openAlerts: 1, alertsToday: 3 } }),
      'GET /api/cameras/alerts?status=open&limit=20': { value: { status: 200, body: { alerts: [openAlert('a1'), openAlert('a2'), openAlert('a3')], openCount: 3, hasMore: false } } },
      // Its frames are answered, so the runner keeps watching.
      'POST /api/cameras/cam-h/frames': { value: { status: 200, body: { summary: { active: false } } } },
    },
    commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-h/stream.m3u8' } },
    storage: { 'velmora-camera-addresses': JSON.stringify({ 'cam-h': 'rtsp://10.0.0.4/live' }) },
  });
  await page.getByRole('button', { name: /Dock door/ }).getByText('Watching').waitFor();
  await waitUntil(async () => /Alerts\s*3/.test(await page.getByRole('link', { name: /^Alerts/ }).innerText()), { message: 'the badge' });
  const stats = (await page.locator('main').first().innerText()).replace(/\s+/g, ' ');
  assert.match(stats, /Watching 1 \/ 1/);
  assert.match(stats, /Open alerts 3/);
  assert.match(stats, /Alerts today 3/);
  assert.match(stats, /Offline 0/);
  await page.context().close();

  const empty = await openCameras(env, { api: { 'GET /api/cameras': list([], { groups: [{ id: 'g1', name: 'Plant 2' }] }) } });
  await empty.page.getByText('Connect your first camera').waitFor();
  const group = empty.page.getByRole('region', { name: 'Plant 2' });
  await group.getByText('No cameras yet. Open a camera and pick this group under “Site & tracking”.').waitFor();
  await group.getByRole('button', { name: 'Rename or delete Plant 2' }).waitFor();
});

// The open count reaches the page at once (a frame answer, the alerts poll); the camera list
// that "Alerts today" comes from answers every 20 s. An alert that arrives in between moves both.
for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`at ${viewport.width}×${viewport.height} "Open alerts" and "Alerts today" move together when an alert arrives`, async (env) => {
    const cams = [camera('cam-1', { name: 'Loading bay' })];
    const counted = { total: 1, online: 1, openAlerts: 1, alertsToday: 1 };
    const fresh = { id: 'a-new', title: 'Worker without a helmet', severity: 'warning', status: 'open', cameraId: 'cam-1', cameraName: 'Loading bay', createdAt: '2026-03-04T12:00:20Z' };
    const alerts = (list) => ({ value: { status: 200, body: { alerts: list, openCount: list.length, hasMore: false } } });
    const { page } = await openPage(env.browser, env.origin, ready({
      api: {
        // The service counts the alert in the lists asked for once it exists.
        'GET /api/cameras': [list(cams), list(cams), list(cams.map((c) => ({ ...c, openAlerts: 1 })), { summary: counted })],
        'GET /api/cameras/alerts?status=open&limit=20': [alerts([]), alerts([fresh])],
      },
    }), { viewport, clock: true, storage: { 'velmora-host-id': HOST } });
    await waitUntil(async () => (await apiCalls(page, 'GET', '/api/cameras/alerts?status=open&limit=20')).length === 1, { message: 'the first alerts poll' });
    await page.clock.runFor(5_000);
    if (viewport.width < 1024) await page.getByRole('button', { name: 'Open navigation' }).click();
    await page.getByRole('link', { name: 'Cameras' }).click();
    await page.getByRole('heading', { name: 'Cameras', level: 1 }).waitFor();
    const figures = async () => {
      const text = (await page.locator('main').first().innerText()).replace(/\s+/g, ' ');
      return [Number(/Open alerts (\d+)/.exec(text)?.[1]), Number(/Alerts today (\d+)/.exec(text)?.[1])];
    };
    await waitUntil(async () => (await apiCalls(page, 'GET', '/api/cameras')).length === 2, { message: 'the list for the page' });
    assert.deepEqual(await figures(), [0, 0]);

    // The alerts poll finds the alert 20 s after the start, 5 s before the page's next list.
    await page.clock.runFor(15_000);
    await page.locator('[data-toast-id="a-new"]').waitFor();
    assert.deepEqual(await figures(), [1, 1], 'open, today: as the alert arrives');
    await page.waitForTimeout(300);
    assert.deepEqual(await figures(), [1, 1], 'open, today: once the list has caught up');
    await shot(page, `cameras-figures-${viewport.width}`);
  });
}

test('an empty account, a read-only account and one category only', async (env) => {
  const empty = await openCameras(env, { api: { 'GET /api/cameras': list([]) } });
  await empty.page.getByText('Connect your first camera').waitFor();
  assert.equal(await empty.page.getByRole('button', { name: 'Add camera' }).count(), 2, 'in the header and the empty state');
  await empty.page.evaluate(() => document.fonts.ready);
  await shot(empty.page, 'cameras-page-empty');
  await empty.context.close();

  const { page } = await openCameras(env, {
    api: { 'GET /api/cameras': list([camera('cam-1'), camera('cam-2', { name: 'Side door' })], { canEdit: false, groups: [{ id: 'g1', name: 'Plant 2' }] }) },
  });
  await page.getByRole('button', { name: /Side door/ }).waitFor();
  for (const name of ['New group', 'Add camera', 'Rename or delete Plant 2']) {
    assert.equal(await page.getByRole('button', { name }).count(), 0, `${name} shows to a read-only account`);
  }
  assert.equal(await page.getByRole('group', { name: 'Categories' }).count(), 0, 'chips for one category');
});

test('groups: created, renamed and deleted through prompts, each followed by a reload', async (env) => {
  const groups = [{ id: 'g-plant', name: 'Plant 2' }];
  const { page } = await openCameras(env, {
    api: {
      'GET /api/cameras': list([camera('cam-1', { groupId: 'g-plant' })], { groups }),
      'POST /api/cameras/groups': [{ value: { status: 400, body: { error: 'Group names must be unique.' } } }, { value: { status: 200, body: { group: { id: 'g-new', name: 'North gate' } } } }],
    },
  });
  const loads = async () => (await apiCalls(page, 'GET', '/api/cameras')).length;
  await page.getByRole('region', { name: 'Plant 2' }).waitFor();

  await page.getByRole('button', { name: 'New group' }).click();
  const dialog = page.getByRole('dialog', { name: 'New group' });
  await dialog.getByText('A site or area, like “Plant 2” or “North gate”.', { exact: false }).waitFor();
  await dialog.getByRole('textbox').press('Escape');
  await dialog.waitFor({ state: 'detached' });

  for (const expected of ['Group names must be unique.', null]) {
    await page.getByRole('button', { name: 'New group' }).click();
    await dialog.getByRole('textbox').fill('  North gate ');
    const before = await loads();
    await dialog.getByRole('button', { name: 'Create' }).click();
    await waitUntil(async () => (await loads()) > before, { message: 'reload after creating' });
    if (expected) await page.getByRole('alert').getByText(expected).waitFor();
    else assert.equal(await page.getByRole('alert').count(), 0);
  }
  assert.deepEqual((await apiCalls(page, 'POST', '/api/cameras/groups')).map((c) => JSON.parse(c.body)), [{ name: 'North gate' }, { name: 'North gate' }]);

  await page.getByRole('button', { name: 'Rename or delete Plant 2' }).click();
  const rename = page.getByRole('dialog', { name: 'Rename Plant 2' });
  await rename.getByText('Leave it empty to delete the group (its cameras stay, ungrouped).').waitFor();
  assert.equal(await rename.getByRole('textbox').inputValue(), 'Plant 2');
  await rename.getByRole('textbox').fill('Plant Two');
  await rename.getByRole('button', { name: 'Save' }).click();
  await waitUntil(async () => (await apiCalls(page, 'PATCH', '/api/cameras/groups/g-plant')).length === 1, { message: 'rename' });
  assert.deepEqual(JSON.parse((await apiCalls(page, 'PATCH', '/api/cameras/groups/g-plant'))[0].body), { name: 'Plant Two' });

  await page.getByRole('button', { name: 'Rename or delete Plant 2' }).click();
  await rename.getByRole('textbox').fill('   ');
  await rename.getByRole('button', { name: 'Save' }).click();
  await waitUntil(async () => (await apiCalls(page, 'DELETE', '/api/cameras/groups/g-plant')).length === 1, { message: 'delete' });
});
