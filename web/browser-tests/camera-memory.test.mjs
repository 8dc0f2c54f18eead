// What the cameras page keeps over many visits: its cards' players, a camera's panel and the
// connect-camera wizard's webcam preview are made and dropped round after round, and the page
// must let go of every media object it made (elements, streams, media sources, decoded frames).
// Counted after a collection through the browser's debugging protocol.

import assert from 'node:assert/strict';
import { HOST, hostedCamera, list, withFakeCamera } from './cameras-fixtures.mjs';
import { openPage, ready, test, testMedia, waitUntil } from './harness.mjs';

const KINDS = ['HTMLVideoElement', 'MediaStream', 'MediaSource', 'SourceBuffer', 'VideoFrame', 'Worker'];

/** Live objects of each kind after a full collection. */
async function liveObjects(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const counts = {};
  for (const kind of KINDS) {
    // Every handle goes in one group, let go of at the end: a kept handle would keep its objects.
    const group = 'live-objects';
    const { result } = await cdp.send('Runtime.evaluate', { expression: `${kind}.prototype`, objectGroup: group });
    const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: result.objectId, objectGroup: group });
    const { result: n } = await cdp.send('Runtime.callFunctionOn', {
      objectId: objects.objectId,
      functionDeclaration: 'function () { return this.length; }',
      returnByValue: true,
    });
    counts[kind] = n.value;
    await cdp.send('Runtime.releaseObjectGroup', { objectGroup: group });
  }
  return counts;
}

/**
 * Runs `round` once, counts the page's media objects once they settle, runs it once more and
 * expects no kind to have grown: the runners' own objects stay for the page's life, so what one
 * round leaves is the measure. Either count may catch a runner's object in passing (a frame on
 * its way), so the later one is only held to "no more than before", and each round is given the
 * same time to let go.
 */
async function keepsNothing(page, round) {
  const cdp = await page.context().newCDPSession(page);
  const settledCounts = async (message, done) => {
    let last = null;
    await waitUntil(async () => {
      const now = await liveObjects(cdp);
      const ok = done(now, last);
      last = now;
      return ok;
    }, { timeout: 10_000, message }).catch(() => undefined);
    return last;
  };
  const same = (now, last) => JSON.stringify(now) === JSON.stringify(last);
  // A stream dropped in the round is let go of within about 5 s (its elements settle and empty
  // first); the counts are taken once that is over.
  await round();
  await page.waitForTimeout(5_000);
  const first = await settledCounts('the first round to settle', same);
  await round();
  await page.waitForTimeout(5_000);
  const noMore = (now) => KINDS.every((k) => now[k] <= first[k]);
  const later = await settledCounts('the later round to let go', noMore);
  assert.ok(noMore(later), `another round keeps nothing more: after the first ${JSON.stringify(first)}, after the second ${JSON.stringify(later)}`);
}

const playing = (locator) =>
  waitUntil(() => locator.evaluate((v) => v.readyState >= 2 && v.videoWidth > 0), { timeout: 10_000, message: 'a picture' });

const ROUNDS = [
  {
    // The cameras page with both cards playing, the network camera's panel, then the Alerts page.
    name: 'visits to the cameras page and a camera panel',
    async round(page) {
      await page.getByRole('link', { name: 'Cameras', exact: true }).click();
      for (const name of [/Desk/, /Yard/]) await playing(page.getByRole('button', { name }).locator('video'));
      await page.getByRole('button', { name: /Yard/ }).click();
      await playing(page.getByRole('region', { name: 'Yard', exact: true }).or(page.getByRole('dialog', { name: 'Yard', exact: true })).locator('video'));
      await page.keyboard.press('Escape');
      await page.getByRole('link', { name: /^Alerts/ }).click();
    },
  },
  {
    // The wizard's webcam preview, closed with "Stop".
    name: "the connect-camera wizard's webcam preview",
    async round(page) {
      const wizard = page.getByRole('dialog', { name: 'Connect a camera' });
      await page.getByRole('button', { name: 'Add camera' }).first().click();
      await wizard.getByRole('button', { name: /Workplace safety/ }).click();
      await wizard.getByRole('radio', { name: /PPE check/ }).click();
      await wizard.getByRole('button', { name: 'Continue' }).click();
      await playing(wizard.getByTestId('wizard-preview').locator('video'));
      await wizard.locator('button[aria-label=Close]').click();
      await page.getByRole('button', { name: 'Stop' }).click();
      await wizard.waitFor({ state: 'detached' });
    },
  },
];

// Two rounds and two collections per case: about 20 s, more on a loaded machine.
for (const { name, round } of ROUNDS) {
  test(`${name}, round after round, leave no media objects behind`, async (env) => {
    const { moving } = testMedia();
    await withFakeCamera(moving, async (browser) => {
      const { page } = await openPage(
        browser,
        env.origin,
        ready({
          commands: { rtsp_start: { value: 'velmora-rtsp://localhost/cam-n/stream.m3u8' } },
          api: { 'GET /api/cameras': list([hostedCamera('cam-w', { name: 'Desk' }), hostedCamera('cam-n', { name: 'Yard', workflow: 'ppe' })]) },
        }),
        { storage: { 'velmora-host-id': HOST, 'velmora-camera-addresses': JSON.stringify({ 'cam-n': 'rtsp://10.0.0.9/live' }) } },
      );
      await page.getByRole('link', { name: 'Cameras', exact: true }).click();
      await page.getByRole('heading', { name: 'Cameras', level: 1 }).waitFor();
      await keepsNothing(page, () => round(page));
    });
  }, { timeoutMs: 90_000 });
}
