// Page-wide handlers and the simulation switch of the location.

import assert from 'node:assert/strict';
import { mockCalls, navLines, signedInPage, test, waitUntil } from './harness.mjs';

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
