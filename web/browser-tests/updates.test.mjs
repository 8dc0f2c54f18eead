// The update banner: finding a release, putting it off, and installing it with progress.

import assert from 'node:assert/strict';
import { apiCalls, mockCalls, openPage, ready, shot, test, waitUntil } from './harness.mjs';

const CHECK_MS = 6 * 60 * 60 * 1000;
const SNOOZE_KEY = 'velmora-update-snoozed';
const RELEASE = { version: '0.1.13', notes: 'Faster uploads.' };
const LONG_NOTES = ['Faster uploads of large videos.', 'Camera alerts arrive sooner.', 'Fixes a crash on sign-out.', 'Smaller downloads.', 'A fifth line.'].join('\n');

const banner = (page) => page.getByRole('status', { name: 'Update available' });
const checks = async (page) => (await mockCalls(page, 'check_update')).length;
const shown = async (page) => (await banner(page).count()) === 1;

/** Lets the periodic check run and waits for its answer to be drawn. */
async function nextCheck(page) {
  const before = await checks(page);
  await page.clock.runFor(CHECK_MS);
  await waitUntil(async () => (await checks(page)) === before + 1, { message: 'the periodic check' });
  await page.waitForTimeout(100);
}

test('a found release shows its version and notes, cut to three lines, on the sign-in screen', async (env) => {
  const { page } = await openPage(env.browser, env.origin, {
    commands: { check_update: { value: { version: '0.1.13', notes: LONG_NOTES } } },
  });
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  await banner(page).waitFor();
  assert.ok((await banner(page).innerText()).includes('Velmora 0.1.13 is ready to install.'));
  const notes = page.getByTestId('update-notes');
  assert.equal(await notes.textContent(), LONG_NOTES, 'the whole notes are kept');
  const lines = await notes.evaluate((el) => Math.round(el.clientHeight / parseFloat(getComputedStyle(el).lineHeight)));
  assert.equal(lines, 3, 'lines on screen');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'update-banner');
});

test('a check without a release or a failed one leaves the notice as it is; Dismiss hides it until the next check', async (env) => {
  const { page } = await openPage(
    env.browser,
    env.origin,
    { commands: { check_update: [{ value: RELEASE }, { value: null }, { error: 'Could not check for updates. Try again later.' }, { value: RELEASE }] } },
    { clock: true },
  );
  await banner(page).waitFor();
  await nextCheck(page);
  assert.ok(await shown(page), 'after a check without a release');
  await nextCheck(page);
  assert.ok(await shown(page), 'after a failed check');

  await page.getByRole('button', { name: 'Dismiss' }).click();
  assert.ok(!(await shown(page)));
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SNOOZE_KEY), null, 'Dismiss stores nothing');
  await nextCheck(page);
  assert.ok(await shown(page), 'the next check that finds the release shows it again');
});

test('Later keeps one version away across checks and restarts; another version shows', async (env) => {
  const { page } = await openPage(
    env.browser,
    env.origin,
    { commands: { check_update: [{ value: RELEASE }, { value: RELEASE }, { value: { version: '0.1.14', notes: '' } }] } },
    { clock: true },
  );
  await banner(page).waitFor();
  await page.getByRole('button', { name: 'Later' }).click();
  assert.ok(!(await shown(page)));
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SNOOZE_KEY), '0.1.13');
  await nextCheck(page);
  assert.ok(!(await shown(page)), 'the same version stays away');
  await nextCheck(page);
  assert.ok(await shown(page), 'a different version shows');
  assert.ok((await banner(page).innerText()).includes('Velmora 0.1.14 is ready to install.'));
  assert.equal(await page.getByTestId('update-notes').count(), 0, 'empty notes draw nothing');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SNOOZE_KEY), '0.1.13', 'the stored version stays');

  // A new start with the postponed version stored shows nothing.
  await page.evaluate(() => {
    window.__mock.config.commands.check_update = { value: { version: '0.1.13', notes: '' } };
  });
  await page.reload();
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  await waitUntil(async () => (await checks(page)) === 1, { message: 'the check after the restart' });
  await page.waitForTimeout(200);
  assert.ok(!(await shown(page)));
});

test('installing shows progress, drops progress after a failure, and a second try clears the error', async (env) => {
  const { page } = await openPage(
    env.browser,
    env.origin,
    ready({ commands: { check_update: { value: RELEASE }, install_update: { hold: true } } }),
    { clock: true },
  );
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  await banner(page).waitFor();
  const progressbar = page.getByRole('progressbar', { name: 'Update progress' });
  const send = (n) => page.evaluate((m) => window.__mock.send('install_update', 'onProgress', m), n);

  await page.getByRole('button', { name: 'Update & restart' }).click();
  await progressbar.waitFor();
  assert.equal(await page.getByRole('button', { name: 'Later' }).count(), 0, 'no buttons while installing');
  assert.equal(await page.getByRole('button', { name: 'Dismiss' }).count(), 0, 'no close button while installing');
  for (const [message, text, filled] of [
    [0, 'Downloading… 0%', '0'],
    [12.4, 'Downloading… 12%', '12'],
    [57.5, 'Downloading… 58%', '58'],
    [99, 'Installing… Velmora will restart.', '99'],
    [100, 'Installing… Velmora will restart.', '100'],
  ]) {
    if (message > 0) assert.ok(await send(message));
    await banner(page).getByText(text).waitFor();
    assert.equal(await progressbar.getAttribute('aria-valuenow'), filled, `bar at ${message}`);
    if (message === 57.5) {
      await page.evaluate(() => document.fonts.ready);
      await shot(page, 'update-installing');
    }
  }

  // The telemetry event of the start, with the version.
  await page.clock.runFor(5_000);
  await waitUntil(async () => (await apiCalls(page, 'POST', '/api/desktop/events')).length > 0, { message: 'telemetry' });
  const events = (await apiCalls(page, 'POST', '/api/desktop/events')).flatMap((c) => JSON.parse(c.body).events);
  assert.deepEqual(events.filter((e) => e.name === 'update_started').map((e) => e.props), [{ version: '0.1.13' }]);

  const sentence = 'The update could not be downloaded or verified. Please try again.';
  await page.evaluate((s) => window.__mock.fail('install_update', s), sentence);
  await banner(page).getByRole('alert').filter({ hasText: sentence }).waitFor();
  await page.getByRole('button', { name: 'Update & restart' }).waitFor();
  await waitUntil(async () => (await checks(page)) === 2, { message: 'a check after the failure' });
  await send(40);
  await page.waitForTimeout(200);
  assert.equal(await progressbar.count(), 0, 'progress after the failure is dropped');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'update-failed');

  await page.getByRole('button', { name: 'Update & restart' }).click();
  await progressbar.waitFor();
  assert.equal(await banner(page).getByRole('alert').count(), 0, 'a second try clears the error');
  await page.evaluate(() => window.__mock.fail('install_update', { message: 'not a sentence' }));
  await banner(page).getByRole('alert').filter({ hasText: "The update didn't install. Try again." }).waitFor();
  assert.equal((await mockCalls(page, 'install_update')).length, 2);
});

test('the banner stays through signing in, and is checked once', async (env) => {
  const { page } = await openPage(env.browser, env.origin, {
    commands: { check_update: { value: RELEASE }, sign_in: { value: ready().commands.status.value } },
    api: ready().api,
  });
  await banner(page).waitFor();
  await page.getByRole('button', { name: 'Sign in with Velmora' }).click();
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  assert.ok(await shown(page));
  assert.equal(await checks(page), 1);
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'update-banner-signed-in');
});

test('a modal dialog opened over the update notice is not covered by it', async (env) => {
  const { page } = await openPage(env.browser, env.origin, ready({
    commands: { check_update: { value: RELEASE } },
    api: { 'GET /api/cameras': { value: { status: 200, body: { cameras: [], groups: [], canEdit: true, summary: { total: 0, online: 0, openAlerts: 0, alertsToday: 0 } } } } },
  }), { viewport: { width: 1100, height: 640 } });
  await banner(page).waitFor();
  await page.getByRole('link', { name: 'Cameras' }).click();
  await page.getByRole('button', { name: 'Add camera' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Connect a camera' });
  const cont = dialog.getByRole('button', { name: 'Continue' });
  await cont.waitFor();
  const box = await cont.boundingBox();
  const onTop = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null, [box.x + box.width / 2, box.y + box.height / 2]);
  assert.equal(onTop?.trim(), 'Continue');
  await shot(page, 'update-notice-under-dialog');
});

// The notice sits in the corner above the page; the page's scrolling ends above it, so what
// lies under it at first is reached by scrolling down, not only by putting the notice away.
for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`at ${viewport.width}×${viewport.height} the last Revoke button scrolls clear of the update notice`, async (env) => {
    const token = (id, label) => ({ id, label, createdAt: '2026-03-01T12:00:00Z', lastUsedAt: null, expiresAt: '2027-03-01T12:00:00Z' });
    const { page } = await openPage(env.browser, env.origin, ready({
      commands: { check_update: { value: RELEASE } },
      api: { 'GET /api/mcp-tokens': { value: { status: 200, body: { tokens: [token('t1', 'Claude Desktop'), token('t2', 'Cursor on laptop')] } } } },
    }), { viewport });
    await page.getByRole('link', { name: 'Loading dock, Monday' }).or(page.getByRole('button', { name: 'Open navigation' })).first().waitFor();
    if (viewport.width < 1024) await page.getByRole('button', { name: 'Open navigation' }).click();
    await page.getByRole('button', { name: /Ada Marsh/ }).click();
    await page.getByRole('menuitem', { name: 'Connect AI agents' }).click();
    await banner(page).waitFor();
    const revoke = page.getByRole('button', { name: 'Revoke' });
    await revoke.nth(1).waitFor();
    await page.locator('main').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForTimeout(100);
    for (const i of [0, 1]) {
      const box = await revoke.nth(i).boundingBox();
      const hit = await page.evaluate(([x, y]) => {
        const el = document.elementFromPoint(x, y);
        return el?.closest('button')?.textContent?.trim() ?? el?.closest('[role="status"]')?.getAttribute('aria-label') ?? el?.tagName ?? null;
      }, [box.x + box.width / 2, box.y + box.height / 2]);
      assert.equal(hit, 'Revoke', `what lies over Revoke button ${i + 1}`);
    }
    await page.evaluate(() => document.fonts.ready);
    await shot(page, `update-notice-agents-${viewport.width}`);
  });
}

test('an alert pop-up that comes while the update notice shows sits above it, its buttons in reach', async (env) => {
  const fresh = { id: 'a1', title: 'Worker without a helmet', severity: 'warning', status: 'open', cameraId: 'cam-1', cameraName: 'Loading bay', createdAt: '2026-03-04T12:00:20Z' };
  const polls = (alerts) => ({ value: { status: 200, body: { alerts, openCount: alerts.length, hasMore: false } } });
  const { page } = await openPage(env.browser, env.origin, ready({
    commands: { check_update: { value: RELEASE } },
    api: { 'GET /api/cameras/alerts?status=open&limit=20': [polls([]), polls([fresh])] },
  }), { clock: true });
  await banner(page).waitFor();
  await waitUntil(async () => (await apiCalls(page, 'GET', '/api/cameras/alerts?status=open&limit=20')).length === 1, { message: 'the first poll' });
  await page.clock.runFor(20_000);
  const toast = page.locator('[data-toast-id="a1"]');
  await toast.waitFor();
  await page.clock.runFor(400);
  for (const name of ['View', 'Dismiss']) {
    const onTop = await toast.getByRole('button', { name }).evaluate((button) => {
      const r = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    });
    assert.ok(onTop, `the pop-up's ${name} is covered`);
  }
  await shot(page, 'update-notice-and-alert');
});
