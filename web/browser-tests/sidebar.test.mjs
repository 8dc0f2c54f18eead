// The sidebar: renaming and deleting chats, the navigation drawer of narrow windows.

import assert from 'node:assert/strict';
import { ACCOUNT, ACCOUNT_PATH, apiCalls, openPage, ready, shot, signedInPage, test, waitUntil } from './harness.mjs';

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

test('narrow window: navigation drawer opens and closes', async (env) => {
  const { page } = await openPage(env.browser, env.origin, ready(), { viewport: { width: 800, height: 700 } });
  await page.getByRole('button', { name: 'Open navigation' }).click();
  await page.getByRole('button', { name: 'Close navigation', exact: true }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'narrow-drawer');
  await page.getByRole('link', { name: 'Cameras' }).click();
  await page.getByRole('button', { name: 'Close navigation', exact: true }).waitFor({ state: 'detached' });
});

test('narrow window: the navigation drawer closes when the location changes from elsewhere', async (env) => {
  const { page } = await openPage(env.browser, env.origin, ready(), { viewport: { width: 800, height: 700 } });
  await page.getByRole('button', { name: 'Open navigation' }).click();
  const close = page.getByRole('button', { name: 'Close navigation', exact: true });
  await close.waitFor();
  // A link outside the drawer (as in a rendered report) goes through the page-wide handler.
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = '/dashboard/cameras';
    document.body.append(a);
    a.click();
  });
  await close.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Open navigation' }).click();
  await close.waitFor();
});

test('a title the service gives a chat already listed types itself in', async (env) => {
  const chats = [{ id: 'c9', title: 'New chat', updatedAt: '2026-03-04T10:00:00Z', status: 'ready' }, ...ACCOUNT.chats];
  const { page } = await signedInPage(env, {
    api: {
      'POST /api/desktop/account': { value: { status: 200, body: { ...ACCOUNT, chats } } },
      'GET /api/dashboard-chats/c9': { value: { status: 200, body: { chat: { id: 'c9', messages: [], indexId: null } } } },
      'POST /api/dashboard-chats/c9/title': { value: { status: 200, body: { title: 'Night shift at the gate' } } },
    },
  });
  await page.getByRole('link', { name: 'New chat', exact: true }).last().click();
  await page.getByText('Add a video to this chat').waitFor();
  await page.getByRole('textbox', { name: 'Message' }).fill('hello');
  await page.getByRole('textbox', { name: 'Message' }).press('Enter');
  const row = page.locator('li[data-chat-id="c9"]');
  await row.locator('.typing-caret').waitFor();
  const partial = await row.getByRole('link').innerText();
  assert.ok(partial.length < 'Night shift at the gate'.length, `typed so far: ${partial}`);
  await row.getByRole('link', { name: 'Night shift at the gate' }).waitFor();
  await row.locator('.typing-caret').waitFor({ state: 'detached' });
});

test('Files: a failed load reads as a failure, a failed video as failed', async (env) => {
  const videos = [
    { id: 'v1', chatId: 'c1', name: 'dock.webm', status: 'READY', durationSec: 64 },
    { id: 'v2', chatId: 'c3', name: 'aisle.mp4', status: 'FAILED' },
  ];
  const failing = await signedInPage(env, { api: { 'GET /api/dashboard-videos': { value: { status: 500, body: {} } } } });
  await failing.page.getByRole('tab', { name: 'Files' }).or(failing.page.getByRole('button', { name: 'Files' })).click();
  await failing.page.getByRole('alert').filter({ hasText: "Couldn't load your files. Switch tabs to try again." }).waitFor();
  await failing.context.close();

  const { page } = await signedInPage(env, { api: { 'GET /api/dashboard-videos': { value: { status: 200, body: { videos } } } } });
  await page.getByRole('tab', { name: 'Files' }).or(page.getByRole('button', { name: 'Files' })).click();
  await page.getByText('Failed · Warehouse aisle 4').waitFor();
  const row = (name) => page.getByRole('listitem').filter({ hasText: name });
  assert.equal(await row('aisle.mp4').getByRole('img', { name: 'Failed' }).count(), 1);
  assert.equal(await row('dock.webm').getByRole('img', { name: 'Failed' }).count(), 0);
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'files-failed-video');
});

test('3,000 chats: only the rows in view are drawn; one far down scrolls in, renames and deletes', async (env) => {
  const chats = Array.from({ length: 3000 }, (_, i) => ({
    id: `k${i + 1}`,
    title: `Site check ${i + 1}`,
    updatedAt: new Date(Date.UTC(2026, 2, 1) - i * 60_000).toISOString(),
    status: 'ready',
  }));
  const { page } = await openPage(env.browser, env.origin, ready({
    api: {
      [ACCOUNT_PATH]: { value: { status: 200, body: { ...ACCOUNT, chats } } },
      'PATCH /api/dashboard-chats/k2900': { value: { status: 200, body: {} } },
      'DELETE /api/dashboard-chats/k2900': { value: { status: 200, body: {} } },
    },
  }));
  await page.getByRole('link', { name: 'Site check 1', exact: true }).waitFor();
  const list = page.getByRole('list', { name: 'Chats' });
  const drawn = () => list.locator('li[data-chat-id]').evaluateAll((els) => els.map((e) => e.getAttribute('data-chat-id')));
  assert.ok((await drawn()).length < 60, `rows drawn: ${(await drawn()).length}`);
  assert.equal(await list.locator('li').first().getAttribute('aria-setsize'), '3000');
  // The list is as tall as every row drawn would make it.
  const panel = page.getByRole('tabpanel');
  assert.ok((await panel.evaluate((e) => e.scrollHeight)) > 3000 * 36);

  // The first row's options button keeps the focus while the wheel scrolls far down.
  await page.getByRole('link', { name: 'Site check 1', exact: true }).focus();
  await page.keyboard.press('Tab');
  const focused = () => page.evaluate(() => document.activeElement?.closest('li')?.getAttribute('data-chat-id') ?? document.activeElement?.tagName);
  assert.equal(await focused(), 'k1');
  await panel.hover();
  const row = page.locator('li[data-chat-id="k2900"]');
  for (let i = 0; i < 600 && !(await row.isVisible()); i++) await page.mouse.wheel(0, 300);
  await row.getByRole('link', { name: 'Site check 2900', exact: true }).waitFor();
  const ids = await drawn();
  assert.ok(ids.length < 60 && !ids.includes('k10'), `rows drawn: ${ids.join(' ')}`);
  assert.equal(await focused(), 'k1');
  assert.ok(ids.includes('k1'), 'the focused row stays drawn');
  await shot(page, 'sidebar-3000-far-down');

  await row.hover();
  await row.getByRole('button', { name: 'Options for Site check 2900' }).click();
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  await page.getByRole('textbox', { name: 'Chat title' }).fill('Yard, last winter');
  await page.getByRole('textbox', { name: 'Chat title' }).press('Enter');
  await row.getByRole('link', { name: 'Yard, last winter' }).waitFor();
  const patches = await apiCalls(page, 'PATCH', '/api/dashboard-chats/k2900');
  assert.deepEqual(patches.map((p) => JSON.parse(p.body)), [{ title: 'Yard, last winter' }]);

  // Tab from the renamed row goes on to the next one.
  await row.getByRole('link').focus();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'k2901');

  const below = page.locator('li[data-chat-id="k2901"]');
  const before = await below.boundingBox();
  await row.hover();
  await row.getByRole('button', { name: /^Options for / }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await row.waitFor({ state: 'detached' });
  assert.equal((await apiCalls(page, 'DELETE', '/api/dashboard-chats/k2900')).length, 1);
  assert.equal(await list.locator('li').first().getAttribute('aria-setsize'), '2999');
  // The next chat moves up into its place.
  await waitUntil(async () => (await below.boundingBox())?.y < before.y - 30, { message: 'the next row moved up' });
});
