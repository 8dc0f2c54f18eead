// The signed-in page with a live feed, as the live area files use it: Chromium's fake webcam
// plays a file, and a feed is started through the "Go live" dialog.

import assert from 'node:assert/strict';
import { fakeCameraFlags, launch, openPage, ready, waitUntil } from './harness.mjs';

export const ok = (body) => ({ value: { status: 200, body } });
export const EMPTY_CHAT = ok({ chat: { id: 'c1', messages: [], indexId: 'idx1' } });

/** Opens the signed-in page in a browser whose webcam plays `y4m`; `body` gets the page. */
export async function withLivePage(env, y4m, config, body) {
  const browser = await launch(fakeCameraFlags(y4m));
  try {
    const r = await openPage(browser, env.origin, ready(config), { clock: true });
    await r.page.clock.resume();
    await r.page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
    await body(r.page, r.context);
    assert.deepEqual(r.context.pageErrors, []);
  } finally {
    await browser.close();
  }
}

/** Opens the dialog from `button`, waits for the camera's picture and starts a feed. */
export async function goLive(page, { from, pieceLength = '1 min', motionOnly = true }) {
  await from.click();
  const dialog = page.getByRole('dialog', { name: 'Go live' });
  await waitUntil(() => dialog.locator('video').evaluate((v) => v.readyState >= 2 && v.videoWidth > 0), { message: 'the preview' });
  await dialog.getByRole('button', { name: pieceLength }).click();
  const motion = dialog.getByRole('checkbox', { name: 'Only send when something moves' });
  if (!motionOnly) await motion.uncheck();
  await dialog.getByRole('button', { name: 'Start live feed' }).click();
  await dialog.waitFor({ state: 'detached' });
}

export const goLiveButton = (page) => page.getByRole('button', { name: 'Go live with a camera' });

export async function openChatC1(page) {
  await page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  await page.getByText('Add a video to this chat').waitFor();
}

/** The live card of chat c1 (its camera is the fake webcam's file). */
export const liveCard = (page) => page.locator('div.rounded-2xl', { has: page.getByText(/^· \//) });
