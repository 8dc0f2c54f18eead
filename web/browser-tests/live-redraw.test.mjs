// What a running live feed makes the page redraw, against the mocked shell with Chromium's fake
// webcam.

import assert from 'node:assert/strict';
import { test, testMedia } from './harness.mjs';
import { EMPTY_CHAT, goLive, goLiveButton, liveCard, openChatC1, withLivePage } from './live-fixtures.mjs';

// Without composited layers (the app's web view on most machines) every change of a running
// animation repaints the page and the window: an animation that changes at the display's rate
// costs more than the camera's own frames while a feed runs.
test('while a feed runs, each pulsing dot changes its look only a few times a second, and still pulses', async (env) => {
  const { still } = testMedia();
  const config = { api: { 'GET /api/dashboard-chats/c1': EMPTY_CHAT } };
  await withLivePage(env, still, config, async (page) => {
    await openChatC1(page);
    await goLive(page, { from: goLiveButton(page) });
    await liveCard(page).getByText('Quiet', { exact: true }).waitFor();
    // Every animation of an element that pings running for good, stepped through one cycle in
    // 1 ms steps: how often its element's look changes per second. (A spinner of something still
    // loading on a slow machine is not what this is about.)
    const changes = await page.evaluate(() =>
      document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations === Infinity && /ping/.test(a.effect.target.getAttribute('class') ?? '')).map((a) => {
        const target = a.effect.target;
        const duration = a.effect.getComputedTiming().duration;
        const look = () => {
          const style = getComputedStyle(target);
          return `${style.transform} ${style.opacity}`;
        };
        a.pause();
        let n = 0;
        a.currentTime = 0;
        const first = look();
        let last = first;
        for (let t = 1; t < duration; t++) {
          a.currentTime = t;
          const now = look();
          if (now !== last) n++;
          last = now;
        }
        if (last !== first) n++;
        a.play();
        return { element: target.getAttribute('class'), perSecond: (n * 1000) / duration };
      }),
    );
    // The dots of the pill, the card and the composer's button.
    assert.ok(changes.length >= 3, JSON.stringify(changes));
    for (const c of changes) assert.ok(c.perSecond >= 2 && c.perSecond <= 8, JSON.stringify(c));
  });
});
