// A long run of scrubbing the video panel's player on its own controls, in the real app, and
// the figures of what follows: a streamed 20 s video plays in the panel; each round drags the
// scrubber twice, 700 ms apart, then clicks a moment row at once. It counts the "[error]
// promise" lines of the app's log, the unhandled rejections the page heard, scrubs that missed
// the scrubber (the video paused by a click on its picture; started again), and moment rows
// that were not reached. CI does not run it. ROUNDS=N (default 6); BUSY=1 runs the app at the
// lowest priority beside one busy loop per core. Run it as the real-app tests are run:
//   VELMORA_TEST_CA=... VELMORA_TEST_ORIGIN=... xvfb-run -a dbus-launch --exit-with-session \
//     node tests/app-tests/stress-scrubs.mjs build-test/src/velmora-desktop
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, startSignedInApp, startStandin, waitFor } from './lib/harness.mjs';
import { busyMachine } from './lib/stress_process.mjs';
import { dragScrubber, openScrubPanel, scrubChat } from './lib/scrubs.mjs';

const rounds = Number(process.env.ROUNDS || 6);
const dir = mkdtempSync(join(tmpdir(), 'velmora-scrubx-'));
const standin = await startStandin();
let app;
let load = null;
let log = () => [];
try {
  const chatId = await scrubChat(standin, dir);
  load = process.env.BUSY ? busyMachine() : null;
  app = await startSignedInApp(standin, undefined, process.env.BUSY ? { nice: 19 } : {});
  log = () => { try { return readFileSync(join(app.home.dataDir, 'diagnostics', 'app.log'), 'utf8').split('\n'); } catch { return []; } };
  const { panelVideo } = await openScrubPanel(app, chatId, 90000);
  // Recorder: main-world play/pause calls, media events, unhandled rejections.
  await app.exec(`const v = ${panelVideo}; window.__ml = []; const t0 = performance.now();
    const note = (s) => window.__ml.push(Math.round(performance.now() - t0) + ' ' + s + ' t=' + v.currentTime.toFixed(2) + ' p=' + v.paused + ' rs=' + v.readyState + ' sk=' + v.seeking);
    for (const name of ['play', 'pause']) { const o = HTMLMediaElement.prototype[name];
      HTMLMediaElement.prototype[name] = function (...a) { note('CALL ' + name + ' ' + (new Error().stack || '').split('\\n').slice(1, 3).join('<')); return o.apply(this, a); }; }
    for (const ev of ['play', 'playing', 'pause', 'seeking', 'seeked', 'waiting', 'pointerdown', 'pointerup', 'click']) v.addEventListener(ev, () => note('EV ' + ev));
    window.addEventListener('unhandledrejection', (e) => note('UNHANDLED ' + (e.reason && e.reason.name) + ' ' + (e.reason && e.reason.message) + ' samePromise=' + (e.promise instanceof Promise) + ' stack=' + (e.reason && e.reason.stack)));
    return true;`);
  await app.clickElement(`//*[@role='tabpanel']//button[contains(., 'Gate at 3 s.')]`);
  const rect = await app.exec(`const r = ${panelVideo}.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }`);

  const scrub = async (share) => {
    try {
      await waitFor('playing', () => app.exec(`const v = ${panelVideo}; if (v.paused && !v.seeking) { window.__missed = (window.__missed || 0) + 1; v.play().catch(() => {}); } return !v.paused && !v.seeking && v.readyState >= 2`), 30000, 1000);
    } catch (e) {
      console.log('STATE', JSON.stringify(await app.exec(`const v = ${panelVideo}; return { p: v.paused, s: v.seeking, rs: v.readyState, rate: v.playbackRate, t: v.currentTime, f: v.getVideoPlaybackQuality().totalVideoFrames }`)));
      console.log((await app.exec('return window.__ml')).slice(-25).join('\n'));
      throw e;
    }
    await dragScrubber(app, rect, share);
  };
  let stuck = 0;
  for (let round = 0; round < rounds; round++) {
    console.log('round', round);
    const row = [3, 9, 15][round % 3];
    await scrub(0.4 + 0.05 * (round % 6));
    await sleep(700);
    await scrub(0.45 + 0.05 * (round % 6));
    await app.clickElement(`//*[@role='tabpanel']//button[contains(., 'Gate at ${row} s.')]`);
    try {
      await waitFor('landed', () => app.exec(`const v = ${panelVideo}; return !v.seeking && v.currentTime >= arguments[0] && v.currentTime < arguments[0] + 3`, row), 30000);
    } catch { stuck++; }
  }
  await sleep(1500);
  const lines = log().filter((l) => l.includes('[error] promise')).length;
  const ml = await app.exec('return window.__ml');
  const unhandled = ml.filter((l) => l.includes('UNHANDLED')).length;
  ml.forEach((l, i) => { if (l.includes('UNHANDLED')) console.log('CONTEXT\n' + ml.slice(Math.max(0, i - 30), i + 2).join('\n')); });
  const missed = await app.exec('return window.__missed || 0');
  console.log(`FIGURES missed-scrubs-restarted=${missed} rounds=${rounds} refusal-lines=${lines} unhandled-events=${unhandled} moment-not-reached=${stuck}`);
} finally {
  try { console.log('APPLOG\n' + log().slice(-40).join('\n')); } catch {}
  await app?.close();
  load?.stop();
  standin.stop();
  rmSync(dir, { recursive: true, force: true });
}
