// Signing in, and a start without a working native side.

import assert from 'node:assert/strict';
import { ACCOUNT, ACCOUNT_PATH, SIGNED_IN, SIGNED_OUT, mockCalls, openPage, ready, shot, test, waitUntil } from './harness.mjs';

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

// The page's scripts come in several files; one that can't be loaded leaves a sentence, never a
// blank or frozen screen. The failed requests are the page's only errors.
test('a script file that cannot be loaded shows a sentence instead of its screen', async (env) => {
  const cases = [
    { name: 'the app itself', config: { commands: { status: { value: SIGNED_OUT } } }, fail: /\/assets\/main-[\w-]+\.js$/,
      sentence: "The desktop app couldn't start. Reinstall Velmora and try again." },
    { name: 'the stylesheet', config: { commands: { status: { value: SIGNED_OUT } } }, fail: /\/assets\/index-[\w-]+\.css$/,
      sentence: "The desktop app couldn't start. Reinstall Velmora and try again." },
    { name: 'the signed-in window', config: ready(), fail: /\/assets\/signedIn-[\w-]+\.js$/,
      sentence: "This part of Velmora couldn't be loaded. Reload the window and try again." },
  ];
  for (const c of cases) {
    const { page, context } = await openPage(env.browser, env.origin, c.config, { fail: c.fail });
    await page.getByRole('alert').filter({ hasText: c.sentence }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Chat with your videos' }).count(), 1, c.name);
    assert.equal(await page.getByText('Starting…').count(), 0, c.name);
    assert.ok(context.pageErrors.length > 0 && context.pageErrors.every((e) => /Failed to load resource|dynamically imported module/.test(e)),
      `${c.name}: ${context.pageErrors.join('\n')}`);
    context.pageErrors.length = 0;
    await context.close();
  }
});

// The first screen comes with only the styles it uses; the app draws nothing else until the
// whole stylesheet is in place, so no screen ever shows unstyled.
test('the app waits for the whole stylesheet before it draws', async (env) => {
  const { page, context } = await openPage(env.browser, env.origin, ready(), { hold: /\/assets\/index-[\w-]+\.css$/ });
  await page.getByText('Starting…').waitFor();
  // Long enough for a script asked for beside the stylesheet to arrive and draw.
  await page.waitForTimeout(300);
  const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
  assert.ok(!loaded.some((u) => /\/assets\/main-[\w-]+\.js$/.test(u)), loaded.join('\n'));
  assert.equal(await page.getByText('Starting…').count(), 1);
  context.release();
  const chat = page.getByRole('link', { name: 'Loading dock, Monday' });
  await chat.waitFor();
  // A style only the whole sheet has: the sidebar's chat links are not plain inline text.
  assert.notEqual(await chat.evaluate((e) => getComputedStyle(e).display), 'inline');
  await context.close();
});
