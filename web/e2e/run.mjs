// Browser tests of the built page. Prints one line per test and a closing
// "e2e: N passed, N failed"; exits non-zero when any test fails.

import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import {
  ACCOUNT,
  SIGNED_IN,
  SIGNED_OUT,
  apiCalls,
  launch,
  mockCalls,
  openPage,
  shot,
  startServer,
  waitUntil,
  webRoot,
} from './harness.mjs';

const ACCOUNT_PATH = 'POST /api/desktop/account';
const ready = (extra = {}) => ({
  commands: { status: { value: SIGNED_IN }, ...(extra.commands ?? {}) },
  api: { [ACCOUNT_PATH]: { value: { status: 200, body: ACCOUNT } }, ...(extra.api ?? {}) },
});

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const only = process.argv[2];

async function signedInPage(env, extra, options) {
  const r = await openPage(env.browser, env.origin, ready(extra), options);
  await r.page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  return r;
}

const navLines = async (page) =>
  (await mockCalls(page, 'diag_log')).filter((a) => a.tag === 'nav').map((a) => a.message);

// ---------------------------------------------------------------------------
// Sign-in

test('signed-out start shows the sign-in screen, and sign-in reaches the workspace', async (env) => {
  const { page } = await openPage(env.browser, env.origin, {
    commands: { status: { value: SIGNED_OUT }, sign_in: { hold: true } },
    api: { [ACCOUNT_PATH]: { value: { status: 200, body: ACCOUNT } } },
  });
  await page.getByRole('heading', { name: 'Chat with your videos' }).waitFor();
  await page.getByText('Upload footage from this computer, then search moments, get summaries and build reports.').waitFor();
  await page.getByText("Sign-in happens in your browser. Videos you upload are indexed in Velmora's cloud, the same as on velmora.test.").waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'sign-in');

  await page.getByRole('button', { name: 'New to Velmora? Create a free account' }).click();
  await waitUntil(async () => (await mockCalls(page, 'open_external')).some((a) => a.url === 'https://velmora.test/signup'), {
    message: 'signup link',
  });

  await page.getByRole('button', { name: 'Sign in with Velmora' }).click();
  await page.getByText('Finish signing in in your browser').waitFor();
  await page
    .getByText('We opened velmora.test. Sign in and choose Continue, then come back here. This window updates by itself.')
    .waitFor();
  await shot(page, 'signing-in');
  await page.evaluate((s) => window.__mock.release('sign_in', s), SIGNED_IN);
  await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  const local = await mockCalls(page, 'local_videos');
  assert.equal(local.length, 1);
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'workspace');
});

test('sign-in failures show their sentence under the button', async (env) => {
  const { page } = await openPage(env.browser, env.origin, {
    commands: {
      status: { value: SIGNED_OUT },
      sign_in: [{ value: SIGNED_OUT }, { error: 'The browser sign-in timed out.' }, { error: { code: 7 } }],
    },
  });
  const button = page.getByRole('button', { name: 'Sign in with Velmora' });
  for (const sentence of ["Sign-in didn't finish.", 'The browser sign-in timed out.', 'Sign-in failed. Please try again.']) {
    await button.click();
    await page.getByRole('alert').filter({ hasText: sentence }).waitFor();
  }
  await shot(page, 'sign-in-error');
});

test('a start without a working native side offers a reload that reports itself as intentional', async (env) => {
  const { page } = await openPage(env.browser, env.origin, { commands: { status: { error: 'no shell' } } });
  await page.getByText("The desktop app couldn't start. Reinstall Velmora and try again.").waitFor();
  assert.deepEqual(await mockCalls(page, 'page_loaded'), [{ intentional: false }]);
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Try again' }).click()]);
  await page.getByText("The desktop app couldn't start. Reinstall Velmora and try again.").waitFor();
  assert.deepEqual(await mockCalls(page, 'page_loaded'), [{ intentional: true }]);
});

// ---------------------------------------------------------------------------
// Account load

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

test('Log out waits at most 2 s for a telemetry batch that gets no answer', async (env) => {
  const { page } = await signedInPage(env, { api: { 'POST /api/desktop/events': { hold: true } } }, { clock: true });
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await waitUntil(async () => (await apiCalls(page, 'POST', '/api/desktop/events')).length === 1, { message: 'flush sent' });
  await page.clock.runFor(1_990);
  await page.waitForTimeout(100);
  assert.equal((await mockCalls(page, 'sign_out')).length, 0, 'still waiting for the flush');
  await page.clock.runFor(20);
  await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
  assert.equal((await mockCalls(page, 'sign_out')).length, 1);
});

// ---------------------------------------------------------------------------
// Layout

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

test('dragging shows the drop overlay; a dropped video comes home, a non-video is refused', async (env) => {
  const { page } = await signedInPage(env);
  await page.getByRole('link', { name: 'Cameras' }).click();
  await waitUntil(async () => (await navLines(page)).includes('/dashboard/cameras'), { message: 'cameras nav' });
  await page.evaluate(() => window.__mock.emit('drag-state', { over: true }));
  await page.getByText('Drop a video to upload').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'drop-overlay');

  await page.evaluate(() => window.__mock.emit('files-dropped', []));
  await page.getByText('Drop a video to upload').waitFor({ state: 'detached' });
  await page.waitForTimeout(100);
  assert.equal((await navLines(page)).at(-1), '/dashboard/cameras', 'a refused drop stays');

  const video = { id: 'f1', name: 'dock.mov', size: 2048, type: 'video/quicktime', lastModified: 0, path: '/home/ada/dock.mov' };
  await page.evaluate((v) => window.__mock.emit('files-dropped', [v, { ...v, id: 'f2' }]), video);
  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard', { message: 'back home' });
  assert.equal(await page.getByRole('link', { name: 'New chat' }).getAttribute('aria-current'), 'page');

  await page.getByRole('link', { name: 'Front gate night shift' }).click();
  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=c2', { message: 'chat open' });
  await page.evaluate((v) => window.__mock.emit('files-dropped', [v]), video);
  await page.waitForTimeout(200);
  assert.equal((await navLines(page)).at(-1), '/dashboard?c=c2', 'a drop inside a chat keeps it open');
});

test('Upload opens the file picker and a failed picker does not break the page', async (env) => {
  const { page } = await signedInPage(env, { commands: { pick_videos: { error: 'dialog failed' } } });
  await page.getByRole('button', { name: 'Upload' }).click();
  await waitUntil(async () => (await mockCalls(page, 'pick_videos')).length === 1, { message: 'picker' });
  assert.deepEqual((await mockCalls(page, 'pick_videos'))[0], { multiple: false });
});

test('rename: Enter stores, a refusal rolls back with a sentence, Escape restores', async (env) => {
  const { page } = await signedInPage(env, {
    api: { 'PATCH /api/dashboard-chats/c1': [{ value: { status: 200, body: {} } }, { value: { status: 500, body: {} } }] },
  });
  const rename = async (title, key = 'Enter') => {
    const row = page.locator('li[data-chat-id="c1"]');
    await row.hover();
    await row.getByRole('button', { name: /^Options for / }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const field = page.getByRole('textbox', { name: 'Chat title' });
    await field.fill(title);
    await field.press(key);
  };
  await rename('  Dock, Monday morning  ');
  await page.getByRole('link', { name: 'Dock, Monday morning' }).waitFor();
  const patches = await apiCalls(page, 'PATCH', '/api/dashboard-chats/c1');
  assert.deepEqual(patches.map((p) => JSON.parse(p.body)), [{ title: 'Dock, Monday morning' }]);

  await rename('Will not stick');
  await page.getByText("Couldn't rename. Try again.").waitFor();
  await page.getByRole('link', { name: 'Dock, Monday morning' }).waitFor();
  await shot(page, 'rename-failed');

  await rename('Escaped', 'Escape');
  await page.getByRole('link', { name: 'Dock, Monday morning' }).waitFor();
  assert.equal((await apiCalls(page, 'PATCH', '/api/dashboard-chats/c1')).length, 2);
});

test('delete asks first, removes the chat, and puts it back when refused', async (env) => {
  const { page } = await signedInPage(env, {
    api: {
      'DELETE /api/dashboard-chats/c3': { value: { status: 500, body: { error: 'nope' } } },
      'DELETE /api/dashboard-chats/c4': { value: { status: 404, body: {} } },
    },
  });
  const del = async (id) => {
    const row = page.locator(`li[data-chat-id="${id}"]`);
    await row.hover();
    await row.getByRole('button', { name: /^Options for / }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByRole('dialog', { name: 'Delete this chat?' }).waitFor();
  };
  await del('c4');
  await page.getByText("The chat and its videos will be removed for good. This can't be undone.").waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'delete-confirm');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal((await apiCalls(page, 'DELETE')).length, 0);

  await del('c4');
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await page.locator('li[data-chat-id="c4"]').waitFor({ state: 'detached' });

  await del('c3');
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await page.getByText("Couldn't delete. Try again.").waitFor();
  const order = await page.locator('li[data-chat-id]').evaluateAll((els) => els.map((e) => e.getAttribute('data-chat-id')));
  assert.deepEqual(order, ['c2', 'c1', 'c3']);
});

test('Escape closes only the newest of two stacked modals', async (env) => {
  const { page } = await signedInPage(env);
  await page.getByRole('button', { name: 'Add balance' }).click();
  const topUp = page.getByRole('dialog', { name: 'Add balance' });
  await topUp.waitFor();
  // A second modal on top: the delete confirmation, reached around the first's backdrop.
  await page.evaluate(() => document.querySelector('li[data-chat-id="c1"] button[aria-label^="Options for"]').click());
  await page.evaluate(() => [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.includes('Delete')).click());
  const confirm = page.getByRole('dialog', { name: 'Delete this chat?' });
  await confirm.waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'stacked-modals');

  // Focus outside both: the page-wide handler closes only the newest.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  assert.equal(await topUp.count(), 1);

  // Focus inside: the dialog handles Escape itself, once.
  await page.getByRole('textbox').first().focus();
  await page.keyboard.press('Escape');
  await topUp.waitFor({ state: 'detached' });
  assert.equal((await apiCalls(page, 'DELETE')).length, 0);
});

test('top-up dialog: amounts, the range rule and checkout', async (env) => {
  const { page } = await signedInPage(env, {
    api: { 'POST /api/stripe/checkout': { value: { status: 200, body: { url: 'https://checkout.test/s/1' } } } },
  });
  await page.getByRole('button', { name: 'Add balance' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add balance' });
  await dialog.getByText('Balance pays for video indexing and AI search. It never expires.').waitFor();
  await dialog.getByText('18 of 30 min').waitFor();
  await dialog.getByText('About 1,149 minutes of video indexing.').waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'top-up');

  const field = dialog.getByPlaceholder('e.g. 25');
  await field.pressSequentially('12a.5');
  assert.equal(await field.inputValue(), '12.5');
  await field.fill('9');
  await dialog.getByText('Enter an amount from $10 to $5,000.').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Continue to payment' }).isDisabled(), true);
  await field.fill('43.5');
  await dialog.getByText('About 1,000 minutes of video indexing.').waitFor();
  await dialog.getByRole('button', { name: 'Continue to payment · $43.50' }).click();
  await dialog.getByText('Checkout opened in your browser. Your balance updates here once payment is done.').waitFor();
  const checkout = await apiCalls(page, 'POST', '/api/stripe/checkout');
  assert.deepEqual(JSON.parse(checkout[0].body), { amountUsd: 43.5, returnPath: '/dashboard' });
  assert.deepEqual((await mockCalls(page, 'open_external')).at(-1), { url: 'https://checkout.test/s/1' });
});

test('page-wide handlers: media links save, "#" links stay, context menu only in fields', async (env) => {
  const { page } = await signedInPage(env, { commands: { save_media: { value: '/home/ada/clip.mp4' } } });
  const result = await page.evaluate(() => {
    const media = document.createElement('a');
    media.href = window.__VELMORA__.convertFileSrc('/api/videos/clip?videoId=v1&start=2&end=9', 'velmora-media');
    media.setAttribute('download', 'dock-clip.mp4');
    media.textContent = 'clip';
    const hash = document.createElement('a');
    hash.href = '#section';
    document.body.append(media, hash);
    media.click();
    const hashEvent = new MouseEvent('click', { bubbles: true, cancelable: true });
    hash.dispatchEvent(hashEvent);
    const input = document.createElement('input');
    document.body.append(input);
    const onInput = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    input.dispatchEvent(onInput);
    const onBody = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('nav').dispatchEvent(onBody);
    return { hashPrevented: hashEvent.defaultPrevented, inputPrevented: onInput.defaultPrevented, bodyPrevented: onBody.defaultPrevented };
  });
  assert.deepEqual(result, { hashPrevented: false, inputPrevented: false, bodyPrevented: true });
  await waitUntil(async () => (await mockCalls(page, 'save_media')).length === 1, { message: 'save_media' });
  assert.deepEqual((await mockCalls(page, 'save_media'))[0], {
    path: '/api/videos/clip?videoId=v1&start=2&end=9',
    fileName: 'dock-clip.mp4',
  });
});

test('a location with simulate=1 turns simulation on and drops the parameter; the pill turns it off', async (env) => {
  const { page } = await signedInPage(env);
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = '/dashboard?c=c1&simulate=1';
    document.body.append(a);
    a.click();
  });
  const pill = page.getByRole('button', { name: 'Simulation' });
  await pill.waitFor();
  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=c1', { message: 'parameter dropped' });
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora-simulate')), '1');
  assert.equal(await page.locator('li[data-chat-id="c1"] a').getAttribute('aria-current'), 'page');
  await pill.click();
  await pill.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora-simulate')), null);
});

test('narrow window: navigation drawer opens and closes', async (env) => {
  const { page } = await openPage(env.browser, env.origin, ready(), { viewport: { width: 800, height: 700 } });
  await page.getByRole('button', { name: 'Open navigation' }).click();
  await page.getByRole('button', { name: 'Close navigation', exact: true }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'narrow-drawer');
  await page.getByRole('link', { name: 'Cameras' }).click();
  await page.getByRole('button', { name: 'Close navigation', exact: true }).waitFor({ state: 'detached' });
});

// ---------------------------------------------------------------------------

async function main() {
  const started = Date.now();
  if (!process.env.E2E_NO_BUILD) {
    execSync('npm run build', { cwd: webRoot, stdio: ['ignore', 'ignore', 'inherit'] });
  }
  const { server, origin } = await startServer();
  const browser = await launch();
  const env = { browser, origin };
  let passed = 0;
  let failed = 0;
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const t0 = Date.now();
    let context;
    const timer = new Promise((_, reject) => setTimeout(() => reject(new Error('test timed out after 30 s')), 30_000));
    try {
      await Promise.race([
        (async () => {
          const origNewContext = browser.newContext.bind(browser);
          browser.newContext = async (...args) => (context = await origNewContext(...args));
          try {
            await t.fn(env);
          } finally {
            browser.newContext = origNewContext;
          }
        })(),
        timer,
      ]);
      const pageErrors = context?.pageErrors ?? [];
      if (pageErrors.length) throw new Error(`the page reported errors:\n${pageErrors.join('\n')}`);
      passed += 1;
      console.log(`  ✓ ${t.name} (${Date.now() - t0} ms)`);
    } catch (err) {
      failed += 1;
      const page = context?.pages()[0];
      if (page) await shot(page, `FAILED-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`).catch(() => undefined);
      console.log(`  ✗ ${t.name}\n      ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n      ')}`);
    } finally {
      await context?.close().catch(() => undefined);
    }
  }
  await browser.close();
  server.close();
  console.log(`\nbrowser tests took ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(err);
  console.log('\ne2e: 0 passed, 1 failed');
  process.exit(1);
});
