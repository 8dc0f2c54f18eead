// Alert pop-ups and the alerts page, against the mocked interface.

import assert from 'node:assert/strict';
import { apiCalls, mockCalls, navLines, openPage, ready, separatorGaps, shot, signedInPage, test, waitUntil } from './harness.mjs';
import { camera, list } from './cameras-fixtures.mjs';

const POLL = 'GET /api/cameras/alerts?status=open&limit=20';
const PAGE_OPEN = 'GET /api/cameras/alerts?status=open&limit=30';
const PAGE_ALL = 'GET /api/cameras/alerts?status=all&limit=30';

const at = (minutesAgo) => new Date(Date.parse('2026-03-04T12:00:00Z') - minutesAgo * 60_000).toISOString();

function alert(id, extra = {}) {
  return {
    id,
    title: 'Worker without a helmet',
    detail: 'One person near the loading bay has no hard hat.',
    severity: 'warning',
    status: 'open',
    cameraId: 'cam-1',
    cameraName: 'Loading bay',
    imagePath: `/api/cameras/alerts/${id}/image`,
    createdAt: at(5),
    ...extra,
  };
}

const answer = (alerts, openCount = alerts.filter((a) => a.status === 'open').length, hasMore = false) => ({
  value: { status: 200, body: { alerts, openCount, hasMore } },
});

const CAMERAS = {
  value: {
    status: 200,
    body: {
      cameras: [
        { id: 'cam-1', name: 'Loading bay', workflow: 'ppe', workflowLabel: 'PPE check', config: {}, zone: null, enabled: true, status: 'online', hostId: 'desktop-elsewhere', hostName: 'Front desk PC', snapshotPath: '/api/cameras/cam-1/snapshot', openAlerts: 2, lastSeenAt: at(1) },
        { id: 'cam-2', name: 'Back fence', workflow: 'intrusion', workflowLabel: 'Intrusion', config: {}, zone: null, enabled: true, status: 'offline', hostId: null, openAlerts: 0, lastSeenAt: null },
      ],
      summary: { total: 2, online: 1, openAlerts: 2, alertsToday: 4 },
      canEdit: true,
    },
  },
};

const badge = (page) => page.getByRole('link', { name: /^Alerts/ }).innerText();

test('a new alert pops up once with its photo; View opens the alerts page; the first poll only marks', async (env) => {
  const old = alert('a-old');
  const fresh = alert('a-new', { severity: 'critical', title: 'Person in the restricted area', detail: 'Someone climbed the back fence.', cameraName: 'Back fence' });
  const { page } = await signedInPage(env, { api: { [POLL]: [answer([old]), answer([fresh, old])] } }, { clock: true });
  await waitUntil(async () => (await apiCalls(page, 'GET', POLL.slice(4))).length === 1, { message: 'first poll' });
  await page.clock.runFor(1_000);
  assert.equal(await page.locator('[data-toast-id]').count(), 0, 'an alert open before the start pops up');
  assert.equal((await badge(page)).replace(/\s+/g, ' ').trim(), 'Alerts 1');

  await page.evaluate(() => {
    document.hasFocus = () => false;
  });
  await page.clock.runFor(20_000);
  const toast = page.locator('[data-toast-id="a-new"]');
  await toast.getByText('Person in the restricted area').waitFor();
  await toast.getByText('Back fence').waitFor();
  assert.match(await badge(page), /2/);
  await page.clock.runFor(400);
  await page.waitForTimeout(300);
  await shot(page, 'alert-toast');
  assert.deepEqual(await mockCalls(page, 'notify'), [{ title: 'Back fence: Person in the restricted area', body: 'Someone climbed the back fence.' }]);

  // The same alert in the next poll is not shown again (the pointer holds the pop-up meanwhile).
  await toast.hover();
  await page.clock.runFor(20_000);
  assert.equal(await page.locator('[data-toast-id]').count(), 1);
  assert.equal((await mockCalls(page, 'notify')).length, 1);
  await toast.getByRole('button', { name: 'View' }).click();
  await waitUntil(async () => (await navLines(page)).includes('/dashboard/alerts'), { message: 'alerts page' });
  await page.clock.runFor(200);
  await toast.waitFor({ state: 'detached' });
});

test('pop-ups count down, hold under the pointer, stack, and mute until turned back on', async (env) => {
  const many = ['7', '6', '5', '4', '3', '2', '1'].map((n) =>
    alert(`s${n}`, { title: `Alert number ${n}`, severity: n === '7' ? 'critical' : 'warning', imagePath: n === '6' ? null : undefined }),
  );
  const { page } = await signedInPage(env, { api: { [POLL]: [answer([]), answer(many)] } }, { clock: true });
  await waitUntil(async () => (await apiCalls(page, 'GET', POLL.slice(4))).length === 1, { message: 'first poll' });
  await page.mouse.move(10, 10);
  await page.clock.runFor(20_000);
  const toasts = page.locator('[data-toast-id]');
  await toasts.first().waitFor();
  // Collapsed: the newest drawn whole, a badge with the number of pop-ups (5 are kept).
  await page.getByRole('region', { name: 'Alerts' }).getByText('5', { exact: true }).waitFor();
  assert.equal(await toasts.count(), 1);
  await page.clock.runFor(400);
  await page.waitForTimeout(300);
  await shot(page, 'alert-toasts-stacked');

  // Under the pointer: the first three one under another, "+2 more", and the countdown holds.
  await toasts.first().hover();
  await page.getByText('+2 more').waitFor();
  assert.equal(await toasts.count(), 3);
  await page.clock.runFor(15_000);
  assert.equal(await toasts.count(), 3);
  await page.clock.runFor(100);
  await page.waitForTimeout(300);
  await shot(page, 'alert-toasts-expanded');

  // Released: the warnings run out after 6 s, the critical one after 10 s.
  await page.mouse.move(10, 10);
  await page.clock.runFor(6_600);
  assert.deepEqual(await toasts.evaluateAll((els) => els.map((e) => e.getAttribute('data-toast-id'))), ['s7']);
  await page.clock.runFor(4_400);
  await toasts.first().waitFor({ state: 'detached' });

  // Mute until turned back on.
  await page.evaluate((a) => (window.__mock.config.api['GET /api/cameras/alerts?status=open&limit=20'] = [a]), answer([alert('m1'), ...many]));
  for (let s = 0; s < 25 && (await toasts.count()) === 0; s++) await page.clock.runFor(1_000);
  await toasts.first().hover();
  await page.getByRole('button', { name: 'Mute' }).click();
  await page.getByText('Alerts still appear in Alerts and on the badge.').waitFor();
  await shot(page, 'alert-toasts-mute-menu');
  await page.getByRole('menuitem', { name: 'Until I turn them back on' }).click();
  await page.clock.runFor(400);
  const muted = page.getByRole('button', { name: /Alert pop-ups muted/ });
  assert.equal((await muted.innerText()).replace(/\s+/g, ' ').trim(), 'Alert pop-ups muted · Unmute');
  await shot(page, 'alert-toasts-muted');
  await muted.click();
  await muted.waitFor({ state: 'detached' });
});

test('a stack cleared or muted under the pointer lets the next pop-up count down and leave', async (env) => {
  for (const how of ['Clear all', 'Mute']) {
    const first = alert(`c-${how}`, { title: 'Before the clear' });
    const next = alert(`n-${how}`, { title: 'After the clear', severity: 'info' });
    const { page } = await signedInPage(env, { api: { [POLL]: [answer([]), answer([first]), answer([next, first])] } }, { clock: true });
    await waitUntil(async () => (await apiCalls(page, 'GET', POLL.slice(4))).length === 1, { message: 'first poll' });
    await page.mouse.move(10, 10);
    await page.clock.runFor(20_000);
    const toasts = page.locator('[data-toast-id]');
    await toasts.first().waitFor();
    await toasts.first().hover();
    await page.getByRole('button', { name: how, exact: true }).click();
    if (how === 'Mute') {
      await page.getByRole('menuitem', { name: 'For 1 hour' }).click();
      await page.clock.runFor(400);
      await page.getByRole('button', { name: /Alert pop-ups muted/ }).click();
    }
    await page.clock.runFor(400);
    await toasts.first().waitFor({ state: 'detached' });
    await page.mouse.move(10, 10);
    for (let s = 0; s < 25 && (await toasts.count()) === 0; s++) await page.clock.runFor(1_000);
    await page.locator(`[data-toast-id="n-${how}"]`).waitFor();
    // Not held: no controls of the expanded stack, and the 6 s pop-up leaves on its own.
    assert.equal(await page.getByRole('button', { name: 'Clear all' }).count(), 0, `${how}: the stack stays expanded`);
    await page.clock.runFor(7_000);
    await page.waitForTimeout(100);
    assert.equal(await toasts.count(), 0, `${how}: the next pop-up never leaves`);
    await page.close();
  }
});

test('alerts page: marking seen, reopening, paging without repeats, and the dialog', async (env) => {
  const a1 = alert('a1', { createdAt: at(2), severity: 'critical', title: 'Person in the restricted area', cameraName: 'Back fence', cameraId: 'cam-2' });
  const a2 = alert('a2', { createdAt: at(30), deliveryError: 'The webhook was removed.' });
  const r1 = alert('r1', { createdAt: at(90), status: 'resolved', title: 'Crowd over the limit', severity: 'info', delivered: true, imagePath: null });
  const r2 = alert('r2', { createdAt: at(200), status: 'acknowledged', title: 'Bag left alone' });
  const { page } = await signedInPage(env, {
    api: {
      'GET /api/cameras': CAMERAS,
      [POLL]: [answer([a1, a2]), answer([a2])],
      [PAGE_OPEN]: [answer([a1, a2]), answer([a2])],
      [PAGE_ALL]: answer([a2, r1], 1, true),
      [`GET /api/cameras/alerts?status=all&before=${encodeURIComponent(r1.createdAt).replace(/\./g, '.')}&limit=30`]: answer([r1, r2], 1, false),
      'PATCH /api/cameras/alerts/a1': { value: { status: 200, body: { alert: { ...a1, status: 'acknowledged' } } } },
      'PATCH /api/cameras/alerts/r1': { value: { status: 200, body: { alert: { ...r1, status: 'open' } } } },
    },
  });
  await page.getByRole('link', { name: /^Alerts/ }).click();
  await page.getByRole('heading', { name: 'Alerts' }).waitFor();
  const rows = page.locator('li[data-alert-id]');
  await rows.first().waitFor();
  await page.getByRole('button', { name: 'Open · 2' }).waitFor();
  await page.getByText('Back fence · ').first().waitFor();
  await page.getByText(/Loading bay · .* · Discord failed/).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
  await shot(page, 'alerts-page');

  await rows.filter({ hasText: 'Person in the restricted area' }).getByRole('button', { name: 'Seen' }).click();
  await page.locator('li[data-alert-id="a1"]').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Open · 1' }).waitFor();
  assert.match(await badge(page), /1/);
  assert.deepEqual((await apiCalls(page, 'PATCH', '/api/cameras/alerts/a1')).map((c) => JSON.parse(c.body)), [{ status: 'acknowledged' }]);

  await page.getByRole('button', { name: 'All', exact: true }).click();
  await page.locator('li[data-alert-id="r1"]').waitFor();
  await page.getByText(/Crowd over the limit/).first().waitFor();
  await page.getByRole('button', { name: 'Load more' }).click();
  await page.locator('li[data-alert-id="r2"]').waitFor();
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-alert-id'))), ['a2', 'r1', 'r2']);

  await page.locator('li[data-alert-id="r1"]').getByRole('button').first().click();
  const dialog = page.getByRole('dialog', { name: 'Crowd over the limit' });
  await dialog.getByText('Posted to Discord.').waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'alerts-dialog');
  // What the service answers once it has been reopened.
  await page.evaluate(
    ([poll, all]) => {
      window.__mock.config.api['GET /api/cameras/alerts?status=open&limit=20'] = poll;
      window.__mock.config.api['GET /api/cameras/alerts?status=all&limit=30'] = all;
    },
    [answer([a2, { ...r1, status: 'open' }]), answer([a2, { ...r1, status: 'open' }], 2, true)],
  );
  await dialog.getByRole('button', { name: 'Reopen' }).click();
  await dialog.getByRole('button', { name: 'Mark as seen' }).waitFor();
  assert.match(await page.locator('li[data-alert-id="r1"]').innerText(), /Crowd over the limit/);
  assert.doesNotMatch(await page.locator('li[data-alert-id="r1"]').innerText(), /resolved/);
  assert.match(await badge(page), /2/);
});

test('alerts page: a status change that answers after the filter changed keeps the list of the new filter', async (env) => {
  const a1 = alert('a1', { createdAt: at(2) });
  const a2 = alert('a2', { createdAt: at(30) });
  const r1 = alert('r1', { createdAt: at(90), status: 'resolved', title: 'Crowd over the limit' });
  const { page } = await signedInPage(env, {
    api: {
      'GET /api/cameras': CAMERAS,
      [POLL]: answer([a1, a2]),
      [PAGE_OPEN]: answer([a1, a2]),
      [PAGE_ALL]: answer([a1, a2, r1], 2),
      'PATCH /api/cameras/alerts/a1': { hold: true },
    },
  });
  await page.getByRole('link', { name: /^Alerts/ }).click();
  const rows = page.locator('li[data-alert-id]');
  await page.locator('li[data-alert-id="a2"]').waitFor();
  await page.locator('li[data-alert-id="a1"]').getByRole('button', { name: 'Seen' }).click();
  await waitUntil(async () => (await apiCalls(page, 'PATCH', '/api/cameras/alerts/a1')).length === 1, { message: 'the status change' });
  await page.getByRole('button', { name: 'All', exact: true }).click();
  await page.locator('li[data-alert-id="r1"]').waitFor();
  // The service holds the new status from here on: a poll or a reload after the answer reads it.
  const seen = { ...a1, status: 'acknowledged' };
  await page.evaluate(
    ([a, poll, all]) => {
      Object.assign(window.__mock.config.api, { [poll.key]: poll.value, [all.key]: all.value });
      window.__mock.release('PATCH /api/cameras/alerts/a1', { status: 200, body: JSON.stringify({ alert: a }) });
    },
    [seen, { key: POLL, value: answer([a2]) }, { key: PAGE_ALL, value: answer([seen, a2, r1], 1) }],
  );
  await waitUntil(async () => !(await page.locator('li[data-alert-id="a1"]').innerText()).includes('Seen'), { message: 'the new status shown' });
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-alert-id'))), ['a1', 'a2', 'r1']);
  assert.equal(await page.getByRole('button', { name: 'All', exact: true }).getAttribute('aria-pressed'), 'true');
});

test('alerts page: the empty states and a failed load', async (env) => {
  const { page } = await signedInPage(env, {
    api: {
      [POLL]: answer([]),
      [PAGE_OPEN]: answer([]),
      [PAGE_ALL]: { value: { status: 503, body: { error: 'Alerts are down for maintenance.' } } },
    },
  });
  await page.getByRole('link', { name: /^Alerts/ }).click();
  await page.getByText('No open alerts').waitFor();
  await page.getByText('Connect a camera to start getting alerts.').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'alerts-empty');
  await page.getByRole('button', { name: 'All', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: 'Alerts are down for maintenance.' }).waitFor();
  await page.getByRole('button', { name: 'Add a camera' }).click();
  await waitUntil(async () => (await navLines(page)).includes('/dashboard/cameras'), { message: 'cameras page' });
});

test('a camera card filters the alerts page to that camera, and again shows all', async (env) => {
  const { page } = await openPage(env.browser, env.origin, ready({ api: { 'GET /api/cameras': CAMERAS, [POLL]: answer([]) } }));
  await page.getByRole('link', { name: /^Alerts/ }).click();
  const card = page.getByRole('button', { name: /Loading bay/ });
  await card.click();
  await waitUntil(async () => (await apiCalls(page, 'GET', '/api/cameras/alerts?status=open&cameraId=cam-1&limit=30')).length === 1, {
    message: 'filtered load',
  });
  assert.equal(await card.getAttribute('aria-pressed'), 'true');
  await card.click();
  assert.equal(await card.getAttribute('aria-pressed'), 'false');
});

for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`alerts page at ${viewport.width}×${viewport.height}: compact cards, separators and the mute's time read clearly`, async (env) => {
    const { page } = await openPage(
      env.browser,
      env.origin,
      ready({ api: { 'GET /api/cameras': CAMERAS, [POLL]: answer([]), [PAGE_OPEN]: answer([alert('a1', { createdAt: new Date().toISOString() })]) } }),
      { viewport, storage: { 'velmora-alert-toasts-muted-until': String(Date.now() + 3_600_000) } },
    );
    if (viewport.width < 1024) await page.getByRole('button', { name: 'Open navigation' }).click();
    await page.getByRole('link', { name: /^Alerts/ }).click();
    await page.locator('li[data-alert-id]').first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);
    await shot(page, `alerts-page-${viewport.width}`);

    // The offline card without a picture: its badge clear of the note's icon.
    const card = page.getByRole('button', { name: /Back fence/ });
    const badge = await card.getByText('Offline').boundingBox();
    const icon = await card.getByText('No picture yet').locator('xpath=..').locator('svg').boundingBox();
    const apart = badge.x + badge.width <= icon.x || icon.x + icon.width <= badge.x || badge.y + badge.height <= icon.y || icon.y + icon.height <= badge.y;
    assert.ok(apart, `the badge ${JSON.stringify(badge)} covers the icon ${JSON.stringify(icon)}`);

    // The mute's end in the same clock as the other times (the browser's locale here: 12 hours).
    const muted = await page.getByRole('button', { name: /Alert pop-ups muted/ }).innerText();
    assert.match(muted.replace(/\s+/g, ' '), /^Alert pop-ups muted until \d{1,2}:\d{2}\s?[AP]M · Unmute$/);

    // Separators with room on both sides, in the rows and on the cameras page's cards.
    const roomy = async (line) => {
      const { gaps, em } = await separatorGaps(line);
      assert.ok(gaps.length > 0 && gaps.every((g) => g >= 0.75 * em), `separator gaps ${gaps} at ${em} px`);
    };
    await roomy(page.locator('li[data-alert-id] span.text-xs').first());
    await roomy(page.getByRole('button', { name: /Alert pop-ups muted/ }));
    if (viewport.width < 1024) await page.getByRole('button', { name: 'Open navigation' }).click();
    await page.getByRole('link', { name: 'Cameras', exact: true }).click();
    const line = page.getByRole('button', { name: /Back fence/ }).getByText('Intrusion · not attached');
    await line.waitFor();
    await shot(page, `cameras-cards-${viewport.width}`);
    await roomy(line);
  });
}

// A window of 900×620 shows the first alert row and the start of the map without scrolling,
// with an account that fills the page's top: six cameras in three categories, one that follows
// people, an unplaced one, and the heading, the filters and the view switch above.
for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`at ${viewport.width}×${viewport.height} the first alert row and the map's top show without scrolling`, async (env) => {
    const place = (i) => ({ latitude: 12.9716 + i * 0.0002, longitude: 77.5946, heading: 90, fovDeg: 70 });
    const cams = [
      camera('cam-1', { name: 'Loading bay', openAlerts: 2, trackPeople: true, ...place(0) }),
      camera('cam-2', { name: 'Back fence', workflow: 'intrusion', workflowLabel: 'Intrusion', ...place(1) }),
      camera('cam-3', { name: 'Boiler room', workflow: 'hazards', workflowLabel: 'Fire & hazards', ...place(2) }),
      camera('cam-4', { name: 'North gate', workflow: 'intrusion', workflowLabel: 'Intrusion', ...place(3) }),
      camera('cam-5', { name: 'Dock door', ...place(4) }),
      camera('cam-6', { name: 'Yard' }),
    ];
    const { page } = await openPage(
      env.browser,
      env.origin,
      ready({
        api: {
          'GET /api/cameras': list(cams),
          [POLL]: answer([]),
          [PAGE_OPEN]: answer([alert('a1'), alert('a2', { title: 'Person in the restricted area' })]),
          'GET /api/cameras/alerts?status=all&limit=100': answer([]),
        },
      }),
      { viewport, storage: { 'velmora-cameras-view': 'map' } },
    );
    const go = async (name) => {
      if (viewport.width < 1024) await page.getByRole('button', { name: 'Open navigation' }).click();
      await page.getByRole('link', { name, exact: name === 'Cameras' }).click();
    };
    /** The element's top and bottom edges, and the viewport's height. */
    const edges = (locator) => locator.evaluate((el) => ({ top: el.getBoundingClientRect().top, bottom: el.getBoundingClientRect().bottom, height: innerHeight }));
    const inView = async (locator, what, whole = false) => {
      const { top, bottom, height } = await edges(locator);
      assert.ok(top >= 0 && top < height - (whole ? 0 : 40) && (!whole || bottom <= height), `${what}: ${top}..${bottom} of ${height}`);
    };

    await go(/^Alerts/);
    const row = page.locator('li[data-alert-id]').first();
    await row.waitFor();
    await page.getByRole('region', { name: 'Camera feeds' }).getByRole('button', { name: /Yard/ }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(200);
    await shot(page, `alerts-fold-${viewport.width}`);
    await inView(page.getByRole('heading', { name: 'Alerts', level: 1 }), 'the heading', true);
    await inView(page.getByRole('group', { name: 'Status' }), 'the status filter', true);
    await inView(page.getByRole('combobox', { name: 'Camera' }), 'the camera filter', true);
    await inView(row, 'the first alert row', true);

    await go('Cameras');
    const map = page.getByTestId('tile-map');
    await map.waitFor();
    await page.waitForTimeout(200);
    await shot(page, `cameras-map-fold-${viewport.width}`);
    await inView(page.getByRole('heading', { name: 'Cameras', level: 1 }), 'the heading', true);
    await inView(page.getByRole('group', { name: 'View' }), 'the view switch', true);
    await inView(page.getByRole('button', { name: 'Movement' }), 'Movement', true);
    await inView(page.getByRole('group', { name: 'Categories' }), 'the category chips', true);
    await inView(map, 'the map');
  });
}
