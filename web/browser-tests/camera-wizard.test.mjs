// The connect-camera wizard against the mocked interface: a webcam through a fake camera,
// a network camera through the mock's playlist, and what leaving it part-way releases.

import assert from 'node:assert/strict';
import { camera, files, HOST, list, openCameras, withFakeCamera } from './cameras-fixtures.mjs';
import { apiCalls, mockCalls, shot, test, testMedia, waitUntil } from './harness.mjs';

const DRAFT = /^draft[a-z0-9]+$/;

const wizard = (page) => page.getByRole('dialog', { name: 'Connect a camera' });
const next = (page) => wizard(page).getByRole('button', { name: 'Continue' });

async function pickWorkflow(page, category, workflow) {
  await page.getByRole('button', { name: 'Add camera' }).first().click();
  await wizard(page).getByText('What should this camera watch for?').waitFor();
  await wizard(page).getByRole('button', { name: new RegExp(category) }).click();
  await wizard(page).getByRole('radio', { name: new RegExp(workflow) }).click();
  await next(page).click();
  await wizard(page).getByText('Step 2 of 5').waitFor();
}

const playing = (locator, width) =>
  waitUntil(() => locator.locator('video').evaluate((v, w) => v.readyState >= 2 && v.videoWidth === w, width), {
    timeout: 10_000,
    message: 'the preview plays',
  });

async function drawZone(page) {
  const box = await wizard(page).getByTestId('zone-surface').boundingBox();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.8, { steps: 4 });
  await page.mouse.up();
}

const created = (id, extra) => ({ value: { status: 200, body: { camera: camera(id, { hostId: HOST, hostName: 'Velmora for Linux', status: 'offline', ...extra }) } } });

test('a webcam, step by step: its picture, the area, the rules, a Discord test, then watching with the same picture', async (env) => {
  const { moving } = testMedia();
  await withFakeCamera(moving, async (browser) => {
    const { page } = await openCameras(env, {
      browser,
      api: {
        'GET /api/cameras': list([]),
        'POST /api/cameras': created('cam-w', { name: 'Back fence', workflow: 'intrusion', workflowLabel: 'Intrusion', deviceLabel: 'fake_device_0' }),
        'POST /api/cameras/test-discord': [{ value: { status: 400, body: { error: "That isn't a Discord webhook address." } } }, { value: { status: 200, body: {} } }],
      },
    });
    await pickWorkflow(page, 'Security', 'Intrusion');
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'wizard-camera-webcam-opening');
    const preview = wizard(page).getByTestId('wizard-preview');
    await playing(preview, 320);
    assert.equal(await next(page).isDisabled(), true, 'a picture without a name');
    await wizard(page).getByPlaceholder('Back fence').fill('  Back fence ');
    await next(page).click();

    await wizard(page).getByText('Draw the restricted area, or keep the whole view.').waitFor();
    await drawZone(page);
    await page.waitForTimeout(300);
    await shot(page, 'wizard-area');
    await next(page).click();
    await wizard(page).getByRole('checkbox', { name: 'Vehicles' }).check();
    await next(page).click();

    const hook = wizard(page).getByRole('textbox', { name: 'Discord channel (optional)' });
    await hook.fill(' https://discord.test/hook ');
    await wizard(page).getByRole('button', { name: 'Test' }).click();
    await wizard(page).getByText("That isn't a Discord webhook address.").waitFor();
    await wizard(page).getByRole('button', { name: 'Test' }).click();
    await wizard(page).getByText('Sent a test message to your channel.').waitFor();
    assert.deepEqual((await apiCalls(page, 'POST', '/api/cameras/test-discord')).map((c) => JSON.parse(c.body))[1], {
      url: 'https://discord.test/hook',
      cameraName: 'Back fence',
    });
    await shot(page, 'wizard-alerts');

    await page.evaluate(() => {
      window.__mock.config.api['GET /api/cameras'] = {
        value: { status: 200, body: { cameras: [], summary: { total: 0, online: 0, openAlerts: 0, alertsToday: 0 }, canEdit: true } },
      };
    });
    await wizard(page).getByRole('button', { name: 'Start watching' }).click();
    await wizard(page).waitFor({ state: 'detached' });

    const [sent] = (await apiCalls(page, 'POST', '/api/cameras')).map((c) => JSON.parse(c.body));
    assert.equal(sent.name, 'Back fence');
    assert.equal(sent.workflow, 'intrusion');
    assert.deepEqual(sent.config, { intervalSec: 4, classes: ['person', 'vehicle'], schedule: { mode: 'always' }, cooldownMin: 5 });
    assert.deepEqual(Object.values(sent.zone).map((v) => Math.round(v * 10) / 10), [0.3, 0.2, 0.5, 0.6]);
    assert.deepEqual([sent.discordWebhookUrl, sent.notifyDesktop, sent.hostId, sent.hostName], ['https://discord.test/hook', true, HOST, 'Velmora for Linux']);
    assert.equal(sent.deviceLabel, moving, 'the label of the webcam chosen');
    const devices = JSON.parse(await page.evaluate(() => localStorage.getItem('velmora-camera-devices')));
    assert.ok(devices['cam-w'], 'the webcam is remembered for the new camera');

    // The card plays the picture the wizard opened, and frames go out at once.
    const card = page.getByRole('button', { name: /Back fence/ });
    await playing(card, 320);
    await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras/cam-w/frames')).length >= 1, { timeout: 10_000, message: 'a frame' });
    assert.equal(await page.evaluate(() => window.__mock.callsOf('rtsp_start').length), 0);
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'wizard-webcam-watching');
  });
});

test('a network camera for face access: the test connection, people of whom one fails, and the stream under the new id', async (env) => {
  testMedia();
  const address = 'rtsp://viewer:s3cret@10.0.0.9:554/live';
  const { page } = await openCameras(env, {
    commands: { rtsp_start: { value: 'velmora-rtsp://localhost/x/stream.m3u8' } },
    api: {
      'GET /api/cameras': list([]),
      'POST /api/cameras': created('cam-f', { name: 'Server room', workflow: 'unauthorized_access', workflowLabel: 'Face access', deviceLabel: 'Network camera' }),
      'POST /api/cameras/cam-f/people': [{ value: { status: 200, body: {} } }, { value: { status: 400, body: { error: 'No face in that photo.' } } }],
    },
  });
  await pickWorkflow(page, 'Security', 'Face access');
  await wizard(page).getByRole('button', { name: 'Network address' }).click();
  await wizard(page).getByText("Enter the camera's RTSP address below and connect.").waitFor();
  const field = wizard(page).getByRole('textbox', { name: 'RTSP address' });
  await field.fill(address);
  await field.press('Enter');
  const preview = wizard(page).getByTestId('wizard-preview');
  await playing(preview, 640);
  await wizard(page).getByRole('button', { name: 'Reconnect' }).waitFor();
  const [test] = await mockCalls(page, 'rtsp_start');
  assert.match(test.cameraId, DRAFT);
  assert.equal(test.url, address);
  await wizard(page).getByRole('textbox', { name: 'Name' }).fill('Server room');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'wizard-camera-network');
  await next(page).click();
  await next(page).click();

  await wizard(page).getByText("Who's who").waitFor();
  await wizard(page).getByTestId('people-photos').setInputFiles([files.person, files.other]);
  await wizard(page).getByRole('button', { name: 'Add 2 people' }).click();
  await wizard(page).getByRole('button', { name: 'Remove Mary Jones' }).waitFor();
  await wizard(page).getByText('With nobody on an allowed list, anyone in the area is reported.').waitFor();
  await shot(page, 'wizard-rules-face-access');
  await next(page).click();
  await wizard(page).getByRole('checkbox', { name: 'Notify me on this computer' }).uncheck();
  await wizard(page).getByRole('button', { name: 'Start watching' }).click();

  await wizard(page).getByText('Your camera is connected and watching.').waitFor();
  await wizard(page).getByText("Camera connected, but some people weren't added. Mary Jones: No face in that photo.").waitFor();
  await shot(page, 'wizard-closing-note');
  const sent = JSON.parse((await apiCalls(page, 'POST', '/api/cameras'))[0].body);
  assert.deepEqual([sent.deviceLabel, sent.notifyDesktop, sent.discordWebhookUrl, sent.zone], ['Network camera', false, null, null]);
  assert.deepEqual(
    (await apiCalls(page, 'POST', '/api/cameras/cam-f/people')).map((c) => JSON.parse(c.body)).map((p) => [p.name, p.list]),
    [
      ['John Smith', 'staff'],
      ['Mary Jones', 'staff'],
    ],
  );
  // The provisional stream stops first, then the camera's own starts under its id.
  await waitUntil(async () => (await mockCalls(page, 'rtsp_start')).length === 2, { message: 'the stream under the new id' });
  const order = await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd.startsWith('rtsp_')).map((c) => [c.cmd, c.args.cameraId]));
  assert.deepEqual(order, [
    ['rtsp_start', test.cameraId],
    ['rtsp_stop', test.cameraId],
    ['rtsp_start', 'cam-f'],
  ]);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('velmora-camera-addresses'))), { 'cam-f': address });
  await wizard(page).getByRole('button', { name: 'Done' }).click();
  await wizard(page).waitFor({ state: 'detached' });
  assert.equal((await mockCalls(page, 'rtsp_stop')).length, 1, 'the handed-over stream keeps running');
});

test('leaving part-way: a late connection is released, a closed wizard leaves no stream, defaults come back', async (env) => {
  testMedia();
  const { page } = await openCameras(env, {
    commands: { rtsp_start: [{ hold: true }, { value: 'velmora-rtsp://localhost/x/stream.m3u8' }] },
    api: { 'GET /api/cameras': list([]) },
  });
  const stops = async () => (await mockCalls(page, 'rtsp_stop')).length;

  // Rules changed, then the same workflow picked again: its defaults come back.
  await pickWorkflow(page, 'Workplace safety', 'PPE check');
  await wizard(page).getByRole('button', { name: 'Network address' }).click();
  await wizard(page).getByRole('textbox', { name: 'RTSP address' }).fill('rtsp://10.0.0.7/stream');
  await wizard(page).getByRole('button', { name: 'Connect' }).click();
  await wizard(page).getByText('Connecting…').waitFor();
  assert.equal(await wizard(page).getByRole('button', { name: 'Connect' }).isDisabled(), true);

  // Switching to the webcam while connecting stops the test connection; its late answer is dropped.
  await wizard(page).getByRole('button', { name: 'Device' }).click();
  await waitUntil(async () => (await stops()) === 1, { message: 'the test connection stopped' });
  await page.evaluate(() => window.__mock.release('rtsp_start', 'velmora-rtsp://localhost/x/stream.m3u8'));
  await waitUntil(async () => (await stops()) === 2, { message: 'the late connection stopped again' });
  // The step keeps its one preview element; it plays no address (only the webcam's stream, if any).
  const addresses = await wizard(page)
    .getByTestId('wizard-preview')
    .locator('video')
    .evaluateAll((videos) => videos.map((v) => v.currentSrc || v.getAttribute('src') || '').filter(Boolean));
  assert.deepEqual(addresses, [], 'the late playlist is not shown');

  await wizard(page).getByRole('button', { name: 'Network address' }).click();
  await wizard(page).getByRole('textbox', { name: 'RTSP address' }).fill('rtsp://10.0.0.7/stream');
  await wizard(page).getByRole('button', { name: 'Connect' }).click();
  await playing(wizard(page).getByTestId('wizard-preview'), 640);
  await wizard(page).getByRole('textbox', { name: 'Name' }).fill('Gate');
  await next(page).click();
  await next(page).click();
  await wizard(page).getByRole('checkbox', { name: 'Gloves' }).check();
  for (let i = 0; i < 3; i++) await wizard(page).getByRole('button', { name: 'Back' }).click();
  await wizard(page).getByRole('radio', { name: /PPE check/ }).click();
  await next(page).click();
  await next(page).click();
  await next(page).click();
  assert.equal(await wizard(page).getByRole('checkbox', { name: 'Gloves' }).isChecked(), false, 'the defaults again');

  // Closing asks first; "Keep going" stays, "Stop" closes and stops the test connection.
  const before = await stops();
  await wizard(page).getByRole('button', { name: 'Close' }).click();
  const ask = page.getByRole('dialog', { name: 'Stop connecting this camera?' });
  await ask.getByText("What you've set up so far won't be saved.").waitFor();
  await ask.getByRole('button', { name: 'Keep going' }).click();
  await wizard(page).getByText('Step 4 of 5').waitFor();
  await page.keyboard.press('Escape');
  await wizard(page).getByRole('button', { name: 'Close' }).click();
  await ask.getByRole('button', { name: 'Stop' }).click();
  await wizard(page).waitFor({ state: 'detached' });
  await waitUntil(async () => (await stops()) === before + 1, { message: 'the test connection stopped on close' });
  const last = (await mockCalls(page, 'rtsp_stop')).at(-1);
  assert.match(last.cameraId, DRAFT);
  assert.equal((await apiCalls(page, 'POST', '/api/cameras')).length, 0);

  // Nothing chosen yet: closing does not ask.
  await page.getByRole('button', { name: 'Add camera' }).first().click();
  await wizard(page).getByRole('button', { name: 'Cancel' }).click();
  await wizard(page).waitFor({ state: 'detached' });
});

test('Stop while the camera is being created takes it back; the people go on the lists before it is watched', async (env) => {
  const { moving } = testMedia();
  await withFakeCamera(moving, async (browser) => {
    const { page } = await openCameras(env, {
      browser,
      api: {
        'GET /api/cameras': list([]),
        'POST /api/cameras': [{ hold: true }, created('cam-p', { name: 'Door', workflow: 'unauthorized_access', workflowLabel: 'Face access' })],
        'DELETE /api/cameras/cam-s': { value: { status: 200, body: {} } },
        'POST /api/cameras/cam-p/people': { value: { status: 200, body: {} } },
      },
    });
    const toLastStep = async (people) => {
      await pickWorkflow(page, 'Security', 'Face access');
      await playing(wizard(page).getByTestId('wizard-preview'), 320);
      await wizard(page).getByRole('textbox', { name: 'Name' }).fill('Door');
      await next(page).click();
      await next(page).click();
      if (people) {
        await wizard(page).getByTestId('people-photos').setInputFiles([files.person]);
        await wizard(page).getByRole('button', { name: 'Add 1 person' }).click();
        await wizard(page).getByRole('button', { name: 'Remove John Smith' }).waitFor();
      }
      await next(page).click();
      await wizard(page).getByRole('button', { name: 'Start watching' }).click();
    };

    // Close → Stop while the create call is in flight: the camera it makes is deleted, never watched or shown.
    await toLastStep(false);
    await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras')).length === 1, { message: 'the create call' });
    await wizard(page).getByRole('button', { name: 'Close' }).click();
    await page.getByRole('dialog', { name: 'Stop connecting this camera?' }).getByRole('button', { name: 'Stop' }).click();
    await wizard(page).waitFor({ state: 'detached' });
    await page.evaluate((c) => window.__mock.release('POST /api/cameras', { status: 200, body: JSON.stringify({ camera: c }) }), created('cam-s', { name: 'Door' }).value.body.camera);
    await waitUntil(async () => (await apiCalls(page, 'DELETE', '/api/cameras/cam-s')).length === 1, { message: 'the camera taken back' });
    await page.waitForTimeout(500);
    const calls = await page.evaluate(() => window.__mock.calls.filter((c) => c.cmd === 'api').map((c) => `${c.args.method} ${c.args.path}`));
    assert.deepEqual(calls.filter((c) => c.includes('cam-s/')), [], 'no frame or heartbeat for the stopped camera');
    assert.equal(await page.getByRole('button', { name: /Door/ }).count(), 0, 'the stopped camera is not shown');
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora-camera-devices')), '{}');

    // Finishing: every person is added before the first frame or heartbeat of the camera.
    await toLastStep(true);
    await wizard(page).waitFor({ state: 'detached' });
    await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras/cam-p/frames')).length >= 1, { timeout: 10_000, message: 'a frame' });
    const order = await page.evaluate(() =>
      window.__mock.calls.filter((c) => c.cmd === 'api' && c.args.path.startsWith('/api/cameras/cam-p/')).map((c) => c.args.path.split('/').pop()),
    );
    assert.equal(order[0], 'people', `the first call for the new camera: ${order.join(', ')}`);
  });
});

test('a Discord test answer for an address edited meanwhile is not shown; its refusal shows once', async (env) => {
  const { moving } = testMedia();
  const refusal = "That isn't a Discord webhook address.";
  await withFakeCamera(moving, async (browser) => {
    const { page } = await openCameras(env, {
      browser,
      api: {
        'GET /api/cameras': list([]),
        'POST /api/cameras/test-discord': [{ hold: true }, { value: { status: 400, body: { error: refusal } } }],
        'POST /api/cameras': { value: { status: 400, body: { error: refusal } } },
      },
    });
    await pickWorkflow(page, 'Security', 'Intrusion');
    await playing(wizard(page).getByTestId('wizard-preview'), 320);
    await wizard(page).getByRole('textbox', { name: 'Name' }).fill('Gate');
    for (let i = 0; i < 3; i++) await next(page).click();
    const hook = wizard(page).getByRole('textbox', { name: 'Discord channel (optional)' });
    await hook.fill('https://discord.test/old');
    await wizard(page).getByRole('button', { name: 'Test' }).click();
    await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras/test-discord')).length === 1, { message: 'the test' });
    await hook.fill('https://discord.test/new');
    await page.evaluate(() => window.__mock.release('POST /api/cameras/test-discord', { status: 200, body: '{}' }));
    await page.waitForTimeout(300);
    assert.equal(await wizard(page).getByText('Sent a test message to your channel.').count(), 0, 'the answer for the old address');

    await wizard(page).getByRole('button', { name: 'Test' }).click();
    await wizard(page).getByText(refusal).waitFor();
    await wizard(page).getByRole('button', { name: 'Start watching' }).click();
    await waitUntil(async () => (await apiCalls(page, 'POST', '/api/cameras')).length === 1, { message: 'the create call' });
    await page.waitForTimeout(300);
    assert.equal(await wizard(page).getByText(refusal).count(), 1);
  });
});

test('in the smallest window the Name field comes into view once the picture shows', async (env) => {
  const { moving } = testMedia();
  await withFakeCamera(moving, async (browser) => {
    const { page } = await openCameras(env, { browser, api: { 'GET /api/cameras': list([]) } });
    await page.setViewportSize({ width: 900, height: 620 });
    await pickWorkflow(page, 'Security', 'Intrusion');
    await playing(wizard(page).getByTestId('wizard-preview'), 320);
    const name = wizard(page).getByRole('textbox', { name: 'Name' });
    await waitUntil(
      () =>
        name.evaluate((el) => {
          const box = el.getBoundingClientRect();
          let scroller = el.parentElement;
          while (scroller && getComputedStyle(scroller).overflowY !== 'auto') scroller = scroller.parentElement;
          const view = scroller.getBoundingClientRect();
          return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
        }),
      { message: 'the Name field in view' },
    );
    await shot(page, 'wizard-camera-small-window');
    assert.equal(await next(page).isDisabled(), true);
  });
});

for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`step 2 at ${viewport.width}×${viewport.height}: the source switch is never cut by the header`, async (env) => {
    const { moving } = testMedia();
    await withFakeCamera(moving, async (browser) => {
      const { page } = await openCameras(env, { browser, api: { 'GET /api/cameras': list([]) } });
      await page.setViewportSize(viewport);
      await pickWorkflow(page, 'Security', 'Intrusion');
      await playing(wizard(page).getByTestId('wizard-preview'), 320);
      await page.waitForTimeout(300);
      await shot(page, `wizard-step2-${viewport.width}`);
      const cut = await wizard(page)
        .getByRole('group', { name: 'Camera source' })
        .evaluate((el) => {
          let scroller = el.parentElement;
          while (scroller && getComputedStyle(scroller).overflowY !== 'auto') scroller = scroller.parentElement;
          const top = scroller.getBoundingClientRect().top;
          const box = el.getBoundingClientRect();
          return { above: Math.round(top - box.top), height: Math.round(box.height) };
        });
      assert.ok(cut.above <= 0 || cut.above >= cut.height, `the switch is cut by ${cut.above} of ${cut.height} px`);
      assert.ok(await wizard(page).getByRole('textbox', { name: 'Name' }).isVisible());
    });
  });
}
