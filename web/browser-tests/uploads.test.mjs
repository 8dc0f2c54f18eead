// Videos coming in: dropped on the window or picked through Upload.

import assert from 'node:assert/strict';
import { mockCalls, navLines, shot, signedInPage, test, waitUntil } from './harness.mjs';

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

test('Upload of a file that is not a video says so', async (env) => {
  const { page } = await signedInPage(env, { commands: { pick_videos: { error: 'Not a video' } } });
  await page.getByRole('button', { name: 'Upload' }).click();
  await page.getByText("That file isn't a video. Choose an MP4, MOV or similar.").waitFor();
  await shot(page, 'upload-not-a-video');
});
