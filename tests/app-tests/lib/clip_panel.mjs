// The clip-then-panel sequence in the real app: in a chat whose search found moments of a 60 s
// video streamed from the service, the user plays a clip card (a real click), and while it plays
// opens the video panel at the card's moment ("Open in the full video", a real click too). The
// panel's player must play from that moment: its position reaches the moment and then moves on,
// with decoded frames. A player that says it plays while its position stays put and no frame
// comes is a stall. Then the panel closes, the user leaves the chat and comes back (a fresh clip
// card), and the next round begins.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freshHome, sleep, startSignedInApp, startStandin, waitFor } from './harness.mjs';
import { makeVideo, warehouseChat } from './seek_stress.mjs';
import { busyMachine } from './stress_process.mjs';

const MOMENT = 19;
// How long the panel's player has to get going from its moment before the round counts as a stall
// (the stalls seen lasted for good: 10 s and more with the position stuck).
const PLAYS_WITHIN_MS = 20000;

/**
 * Runs `rounds` rounds; answers { rounds, stalls, notes }. `log` receives a line per round.
 * `busy`: the app at the lowest priority beside one busy loop per core. `local`: this computer
 * has the video's file, so the clip and the panel play it from there (the clip with its range
 * fragment, to its end).
 */
export async function clipThenPanel({ rounds, busy = false, local = false, log = () => undefined }) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-clip-panel-'));
  const standin = await startStandin();
  let load = null;
  const result = { rounds: 0, stalls: 0, notes: [] };
  let app;
  try {
    const file = makeVideo(dir);
    const { chat, video } = await warehouseChat(standin, file, (id) => [{ videoId: id, videoTitle: 'Warehouse_walkthrough.mp4',
      startSec: MOMENT, endSec: MOMENT + 4, score: 0.9, caption: 'Forklift by the dock.' }]);

    const home = freshHome();
    if (local) {
      mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
      writeFileSync(join(home.dataDir, 'local-videos.json'), JSON.stringify({ [video]: { path: file, size: statSync(file).size } }));
    }
    app = await startSignedInApp(standin, home, busy ? { nice: 19 } : {});
    if (busy) load = busyMachine();
    const panel = `document.querySelector('[role=tablist]')?.closest('[role=dialog], [role=region]')`;
    const panelVideo = `${panel}?.querySelector('video')`;
    const clipVideo = `[...document.querySelectorAll('video')].find((v) => !v.closest('[role=dialog], [role=region]'))`;
    const until = (what, script, ms = 30000) => waitFor(what, () => app.exec(script), ms, 100);

    // What the shell logged of the web process: a restart (a crash, or the watchdog ending a page
    // that stopped answering) shows there.
    const webviewLines = () => {
      try {
        return readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8').split('\n')
          .filter((l) => l.includes('[webview]') && !l.includes('page loaded'));
      } catch {
        return [];
      }
    };
    const round = async (n) => {
      await until('the chat row', `return !!document.querySelector('li[data-chat-id="${chat.id}"] a')`);
      await app.clickElement(`li[data-chat-id="${chat.id}"] a`);
      await until('the clip card', `return !!document.querySelector('button[aria-label^="Play clip"]')`);
      await app.clickElement('button[aria-label^="Play clip"]');
      await until('the clip to play', `const v = ${clipVideo}; return !!v && !v.paused && v.currentTime > 0.2`)
        .catch(async (e) => {
          const state = await app.exec(`const v = ${clipVideo};
            return v && { t: Number.isFinite(v.currentTime) ? v.currentTime : null, paused: v.paused, ready: v.readyState, error: v.error?.code ?? null, src: v.currentSrc }`);
          throw new Error(`${e.message}: ${JSON.stringify(state)}`);
        });
      // A copy on this computer plays the clip's range and stops at its end (the range fragment's
      // end); the panel is opened then.
      if (local) await until('the clip to end', `const v = ${clipVideo}; return !!v && v.paused && v.currentTime > ${MOMENT + 3.5}`);
      await app.clickElement(`//button[contains(., 'Open in the full video')]`);
      await until('the panel', `return !!${panelVideo}`, 10000);
      // Each look: the position, whether it plays, and how many frames it has decoded.
      const look = () => app.exec(`const v = ${panelVideo};
        return v && { t: Number.isFinite(v.currentTime) ? v.currentTime : null, paused: v.paused, ready: v.readyState, seeking: v.seeking,
          frames: v.getVideoPlaybackQuality().totalVideoFrames };`);
      let last = null;
      let plays = false;
      const end = Date.now() + PLAYS_WITHIN_MS;
      while (Date.now() < end) {
        last = await look();
        // Playing from the moment: past it, still short of where playing from the start for
        // the whole wait would be, with frames decoded.
        if (last && !last.paused && !last.seeking && last.t > MOMENT + 1 && last.t < MOMENT + 30 && last.frames > 0) {
          plays = true;
          break;
        }
        await sleep(200);
      }
      if (!plays) {
        result.stalls += 1;
        result.notes.push(`round ${n}: ${JSON.stringify(last)}`);
      }
      log(`round ${n}: ${plays ? 'plays from its moment' : `stalled ${JSON.stringify(last)}`}`);
      await app.exec(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`);
      await until('the panel to close', `return !${panelVideo}`, 10000);
      // Away from the chat and back: its clip card starts over.
      await app.clickElement('a[href="/dashboard/alerts"]');
      await until('the chat to go', `return !document.querySelector('button[aria-label^="Play clip"]') && !${clipVideo}`);
    };
    const before = webviewLines().length;
    for (let n = 1; n <= rounds; n++) {
      try {
        await round(n);
      } catch (e) {
        throw new Error(`round ${n}: ${e.message} (web view: ${webviewLines().slice(before).join(' | ') || 'nothing logged'})`);
      }
      result.rounds = n;
    }
    const restarts = webviewLines().slice(before);
    if (restarts.length) throw new Error(`the web process was restarted: ${restarts.join(' | ')}`);
    return result;
  } finally {
    load?.stop();
    await app?.close();
    standin.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
