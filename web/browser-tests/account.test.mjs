// Loading the account, losing the session, logging out and refreshing on window focus.

import assert from 'node:assert/strict';
import {
  ACCOUNT,
  ACCOUNT_PATH,
  SIGNED_IN,
  apiCalls,
  mockCalls,
  openPage,
  ready,
  shot,
  signedInPage,
  test,
  testMedia,
  waitUntil,
} from './harness.mjs';

for (const [label, outcome, sentence] of [
  ['a refusal with its own sentence', { value: { status: 503, body: { error: 'Velmora is under maintenance.' } } }, 'Velmora is under maintenance.'],
  ['an answer without a summary', { value: { status: 200, body: { user: {} } } }, "Couldn't load your workspace."],
  ['an unreadable answer', { value: { status: 500, body: '<html>' } }, "Couldn't load your workspace."],
  ['no answer at all', { error: 'Velmora could not be reached. Check your connection.' }, 'Velmora could not be reached. Check your connection.'],
]) {
  test(`account load with ${label} shows "${sentence}" and Try again loads it again`, async (env) => {
    const { page } = await openPage(env.browser, env.origin, {
      commands: { status: { value: SIGNED_IN } },
      api: { [ACCOUNT_PATH]: [outcome, { value: { status: 200, body: ACCOUNT } }] },
    });
    await page.getByRole('alert').filter({ hasText: sentence }).waitFor();
    if (label === 'no answer at all') await shot(page, 'account-error');
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
    assert.equal((await apiCalls(page, 'POST', '/api/desktop/account')).length, 2);
    assert.deepEqual(await mockCalls(page, 'page_loaded'), [{ intentional: false }]);
  });
}

test('an account answer of 401 leads to the sign-in screen', async (env) => {
  const { page } = await openPage(env.browser, env.origin, {
    commands: { status: { value: SIGNED_IN } },
    api: { [ACCOUNT_PATH]: { value: { status: 401, body: { error: 'Sign in to Velmora.' } } } },
  });
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  assert.equal((await page.getByRole('alert').count()), 0);
});

test('"auth-required" returns to sign-in without a sign-out command, and a late account answer changes nothing', async (env) => {
  const { page } = await signedInPage(env, { api: {} });
  await page.evaluate(() => {
    window.__mock.config.api['POST /api/desktop/account'] = { hold: true };
    window.dispatchEvent(new Event('focus'));
  });
  await waitUntil(async () => (await apiCalls(page, 'POST', '/api/desktop/account')).length === 2, { message: 'quiet reload' });
  await page.evaluate(() => window.__mock.emit('auth-required', null));
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  await page.evaluate((a) => window.__mock.release('POST /api/desktop/account', { status: 200, body: a }), ACCOUNT);
  await page.waitForTimeout(300);
  assert.equal(await page.getByRole('button', { name: 'Sign in with Velmora' }).count(), 1);
  assert.deepEqual(await mockCalls(page, 'sign_out'), []);
});

test('Log out flushes telemetry, signs out and shows the sign-in screen', async (env) => {
  const { page } = await signedInPage(env);
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menu', { name: 'Account' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'account-menu');
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  assert.equal((await mockCalls(page, 'sign_out')).length, 1);
  const events = await apiCalls(page, 'POST', '/api/desktop/events');
  assert.ok(events.length >= 1, 'telemetry was flushed before signing out');
  assert.ok(JSON.parse(events[0].body).events.some((e) => e.name === 'app_opened'));
});

test('Log out waits at most 2 s for a telemetry batch that gets no answer, saying it signs out', async (env) => {
  const { page } = await signedInPage(env, { api: { 'POST /api/desktop/events': { hold: true } } }, { clock: true });
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await waitUntil(async () => (await apiCalls(page, 'POST', '/api/desktop/events')).length === 1, { message: 'flush sent' });
  await page.clock.runFor(1_990);
  await page.waitForTimeout(100);
  assert.equal((await mockCalls(page, 'sign_out')).length, 0, 'still waiting for the flush');
  // The wait reads as what it is, not as a session starting.
  await page.getByRole('status').filter({ hasText: 'Signing out…' }).waitFor({ timeout: 1_000 });
  assert.equal(await page.getByText('Loading your workspace…').count(), 0);
  await page.clock.runFor(20);
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  assert.equal((await mockCalls(page, 'sign_out')).length, 1);
});

test('window focus refreshes the account at once and 6 s later, at most once per 10 s', async (env) => {
  const { page } = await openPage(env.browser, env.origin, ready(), { clock: true });
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  const count = async () => (await apiCalls(page, 'POST', '/api/desktop/account')).length;
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await count(), 1);
  await focus();
  await waitUntil(async () => (await count()) === 2, { message: 'immediate refresh' });
  await page.clock.runFor(5_000);
  await focus();
  await page.clock.runFor(900);
  assert.equal(await count(), 2, 'a focus 5 s later does nothing at once');
  await page.clock.runFor(100);
  await waitUntil(async () => (await count()) === 3, { message: 'second refresh at 6 s' });
  await page.clock.runFor(6_000);
  await focus();
  await waitUntil(async () => (await count()) === 4, { message: 'refresh 12 s after the first focus' });
  await page.clock.runFor(6_000);
  await waitUntil(async () => (await count()) === 5, { message: 'its second refresh' });
});

test('leaving the signed-in state stops indexing polls and unsent message writes', async (env) => {
  const { page } = await signedInPage(
    env,
    {
      api: {
        'GET /api/dashboard-chats/c2/status': { value: { status: 200, body: { videos: [{ id: 'v1', status: 'PROCESSING' }] } } },
        'GET /api/dashboard-chats/c1': { value: { status: 200, body: { chat: { id: 'c1', messages: [], indexId: null } } } },
        'PUT /api/dashboard-chats/c1/messages': { value: { status: 503, body: {} } },
      },
    },
    { clock: true },
  );
  const polls = async () => (await apiCalls(page, 'GET', '/api/dashboard-chats/c2/status')).length;
  const puts = async () => (await apiCalls(page, 'PUT', '/api/dashboard-chats/c1/messages')).length;
  await page.clock.runFor(1_000);
  await waitUntil(async () => (await polls()) === 1, { message: 'the first poll' });

  // A message whose write fails waits for its retry.
  await page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  await page.getByText('Add a video to this chat').waitFor();
  await page.getByRole('textbox', { name: 'Message' }).fill('hi');
  await page.getByRole('textbox', { name: 'Message' }).press('Enter');
  await page.getByText('hi', { exact: true }).waitFor();
  // The greeting comes 350 ms later; both go out 500 ms after it.
  await page.clock.runFor(1_000);
  await waitUntil(async () => (await puts()) >= 1, { message: 'the first write' });
  const writes = await puts();

  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await page.clock.runFor(2_100);
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  const after = await polls();
  await page.clock.runFor(120_000);
  await page.waitForTimeout(100);
  assert.equal(await polls(), after, 'no poll after signing out');
  assert.equal(await puts(), writes, 'no write retried after signing out');
  // Signing in again does not send the previous user's messages either.
  await page.evaluate(() => {
    window.__mock.config.commands.sign_in = { value: { signed_in: true, user_id: 'u2', origin: 'https://velmora.test', version: '0.1.12', platform: 'linux' } };
  });
  await page.getByRole('button', { name: 'Sign in with Velmora' }).click();
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  await page.clock.runFor(120_000);
  await page.waitForTimeout(100);
  assert.equal(await puts(), writes);
});

test('Log out stops the cameras hosted here: no reopen, frame or heartbeat runs without a session', async (env) => {
  const hosted = {
    id: 'cam-h', name: 'Dock door', workflow: 'intrusion', workflowLabel: 'Intrusion', config: { intervalSec: 2 }, zone: null, enabled: true,
    status: 'offline', hostId: 'desktop-browser-tests', hostName: 'Velmora for Linux', openAlerts: 0, lastSeenAt: null,
  };
  const { page } = await openPage(
    env.browser,
    env.origin,
    ready({
      api: { 'GET /api/cameras': { value: { status: 200, body: { cameras: [hosted], groups: [], canEdit: true, summary: { total: 1, online: 0, openAlerts: 0, alertsToday: 0 } } } } },
      commands: { rtsp_start: { error: 'The camera did not answer. Check its address.' } },
    }),
    { clock: true, storage: { 'velmora-host-id': 'desktop-browser-tests', 'velmora-camera-addresses': JSON.stringify({ 'cam-h': 'rtsp://10.0.0.4/live' }) } },
  );
  await waitUntil(async () => (await mockCalls(page, 'rtsp_start')).length === 1, { message: 'the hosted camera opens' });
  await page.clock.runFor(31_000);
  await waitUntil(async () => (await mockCalls(page, 'rtsp_start')).length === 2, { message: 'its reopen' });
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await page.clock.runFor(2_500);
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  assert.deepEqual((await mockCalls(page, 'rtsp_stop')).map((a) => a.cameraId), ['cam-h'], 'its stream is stopped');
  const before = (await page.evaluate(() => window.__mock.calls.length));
  await page.clock.runFor(125_000);
  const after = await page.evaluate(() => window.__mock.calls.slice(0).map((c) => (c.cmd === 'api' ? `${c.args.method} ${c.args.path}` : c.cmd)));
  assert.deepEqual(after.slice(before).filter((c) => /rtsp_start|\/api\/cameras/.test(c)), [], 'camera work after Log out');
});

test('Log out ends every store of the session: the next account whose camera list fails sees nothing of the first', async (env) => {
  const poll = 'GET /api/cameras/alerts?status=open&limit=20';
  const alertOf = (id, title) => ({
    id, title, detail: 'At the dock door.', severity: 'critical', status: 'open', cameraId: 'cam-h', cameraName: 'Dock door',
    imagePath: `/api/cameras/alerts/${id}/image`, createdAt: new Date().toISOString(),
  });
  const hosted = {
    id: 'cam-h', name: 'Dock door', workflow: 'intrusion', workflowLabel: 'Intrusion', config: { intervalSec: 2 }, zone: null, enabled: true,
    status: 'online', hostId: 'desktop-browser-tests', hostName: 'Velmora for Linux', openAlerts: 3, lastSeenAt: null,
    snapshotPath: '/api/cameras/cam-h/snapshot',
  };
  const cameras = { value: { status: 200, body: { cameras: [hosted], groups: [], canEdit: true, summary: { total: 1, online: 1, openAlerts: 3, alertsToday: 3 } } } };
  const alerts = (list) => ({ value: { status: 200, body: { alerts: list, openCount: 3, hasMore: false } } });
  const { page } = await openPage(
    env.browser,
    env.origin,
    ready({
      api: { 'GET /api/cameras': cameras, [poll]: [alerts([alertOf('a-1', 'Door forced')]), alerts([alertOf('a-2', 'Person at the door'), alertOf('a-1', 'Door forced')])] },
      commands: { rtsp_start: { error: 'The camera did not answer. Check its address.' } },
    }),
    { clock: true, storage: { 'velmora-host-id': 'desktop-browser-tests', 'velmora-camera-addresses': JSON.stringify({ 'cam-h': 'rtsp://10.0.0.4/live' }) } },
  );
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  await page.getByRole('link', { name: 'Cameras' }).click();
  await page.getByRole('button', { name: /Dock door/ }).waitFor();
  await waitUntil(async () => (await apiCalls(page, 'GET', poll.slice(4))).length >= 1, { message: 'the first alerts poll' });
  await page.clock.runFor(20_500);
  await page.locator('[data-toast-id="a-2"]').waitFor();
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  const startsAtLogOut = (await mockCalls(page, 'rtsp_start')).length;
  await page.clock.runFor(2_500);
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();

  // Another account, whose first camera list fails.
  await page.evaluate(() => {
    window.__mock.config.commands.sign_in = { value: { signed_in: true, user_id: 'u2', origin: 'https://velmora.test', version: '0.1.12', platform: 'linux' } };
    window.__mock.config.api['GET /api/cameras'] = { value: { status: 500, body: { error: 'Try again later.' } } };
    window.__mock.config.api['GET /api/cameras/alerts?status=open&limit=20'] = { value: { status: 500, body: {} } };
  });
  await page.getByRole('button', { name: 'Sign in with Velmora' }).click();
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  await page.getByRole('link', { name: 'Cameras' }).click();
  await page.getByRole('heading', { name: 'Cameras', level: 1 }).waitFor();
  await page.clock.runFor(12_000);
  await page.waitForTimeout(200);

  const text = await page.locator('body').innerText();
  assert.ok(!text.includes('Dock door'), 'the first account\'s camera shows');
  assert.ok(!text.includes('Person at the door') && !text.includes('Door forced'), 'an alert of the first account shows');
  assert.equal(await page.locator('[data-toast-id]').count(), 0, 'a pop-up of the first account shows');
  assert.equal((await page.getByRole('link', { name: /^Alerts/ }).innerText()).replace(/\s+/g, ' ').trim(), 'Alerts', 'the open-alert badge');
  assert.equal((await mockCalls(page, 'rtsp_start')).length, startsAtLogOut, 'a runner started for the first account\'s camera');
});

test('Log out asks for nothing more with the session: no camera picture, no service call', async (env) => {
  testMedia();
  const hosted = {
    id: 'cam-h', name: 'Dock door', workflow: 'intrusion', workflowLabel: 'Intrusion', config: { intervalSec: 2 }, zone: null, enabled: true,
    status: 'online', hostId: 'desktop-browser-tests', hostName: 'Velmora for Linux', openAlerts: 0, lastSeenAt: null,
    snapshotPath: '/api/cameras/cam-h/snapshot',
  };
  const { page } = await openPage(
    env.browser,
    env.origin,
    ready({
      // Log out waits for the last telemetry batch (2 s at most) before signing out.
      api: {
        'GET /api/cameras': { value: { status: 200, body: { cameras: [hosted], groups: [], canEdit: true, summary: { total: 1, online: 1, openAlerts: 0, alertsToday: 0 } } } },
        'POST /api/desktop/events': { hold: true },
      },
      commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-h/stream.m3u8' } },
    }),
    { storage: { 'velmora-host-id': 'desktop-browser-tests', 'velmora-camera-addresses': JSON.stringify({ 'cam-h': 'rtsp://10.0.0.4/live' }) } },
  );
  await page.getByRole('link', { name: 'Cameras' }).click();
  // Watching: the card shows the live picture, not the snapshot.
  await page.getByRole('button', { name: /Dock door/ }).getByText('Watching').waitFor();
  const pictures = [];
  page.on('request', (r) => {
    if (r.url().includes('velmora-media')) pictures.push(r.url());
  });
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  // The calls made until the click on "Log out" belong to the session.
  await page.evaluate(() => {
    const mark = (e) => {
      if (e.target.closest('[role="menuitem"]')?.textContent?.includes('Log out')) window.__atLogOut = window.__mock.calls.length;
    };
    document.addEventListener('click', mark, true);
  });
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  await page.waitForTimeout(500);
  assert.deepEqual(pictures, [], 'pictures asked for after Log out');
  const after = await page.evaluate(() => window.__mock.calls.slice(window.__atLogOut).filter((c) => c.cmd === 'api').map((c) => `${c.args.method} ${c.args.path}`));
  assert.deepEqual(after.filter((c) => c !== 'POST /api/desktop/events'), [], 'service calls after Log out');
});
