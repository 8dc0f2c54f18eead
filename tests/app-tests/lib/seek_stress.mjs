// A stress run of seeking a video streamed from the service in the real app: a 60 s video
// that this computer has no copy of (it plays through the loopback media address, from the
// stand-in's storage) is opened in the video panel, and its moment rows at 5, 19, 33, 47, 58,
// 5 and 19 s are clicked one every 700 ms, as a user clicking through them quickly does. Then
// the panel is closed and the next round opens it again. The machine is made busy: the app
// runs at the lowest priority beside one busy loop per core.
//
// A freeze is a page that answers no script within 20 s while its main thread uses no CPU
// (one that still runs is only slow, and gets two more minutes): every thread's stack of the
// web content process is saved (gdb), the process is ended and the app started again. A web
// content process that the app itself restarted (a crash, or the app's own watchdog ending a
// page that stopped answering) counts as a restart.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, descendants, freshHome, sleep, startApp, startStandin, waitFor } from './harness.mjs';
import { appPid, backtraces, busyMachine, endApp } from './stress_process.mjs';

export const MOMENTS = [5, 19, 33, 47, 58];
export const SEQUENCE = [5, 19, 33, 47, 58, 5, 19];
const STEP_MS = 700;

class Hang extends Error {}

// The CPU time (clock ticks) the main thread of `pid` has used so far.
function mainThreadTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return null;
  }
}

// The number of threads of process `pid`, null when it is gone. A media pipeline brings its
// threads (queues, decoders, sinks): a player that is not let go of leaves them behind.
export function threadCount(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return null;
  }
}

// The thread count of `pid` once the threads of a pipeline that is ending have gone: the
// fewest of a few counts over a second and a half. Null when the process is gone.
async function settledThreadCount(pid) {
  let fewest = null;
  for (let i = 0; i < 6; i++) {
    if (i) await sleep(300);
    const n = threadCount(pid);
    if (n === null) return null;
    fewest = fewest === null ? n : Math.min(fewest, n);
  }
  return fewest;
}

// Whether the main thread of `pid` uses CPU over a few seconds (a blocked one uses none).
async function mainThreadRuns(pid) {
  const before = mainThreadTicks(pid);
  await sleep(5000);
  const after = mainThreadTicks(pid);
  return before !== null && after !== null && after - before > 2;
}

// A 60 s H.264 and AAC video with a key frame every 2 s and its index at the end, about 12 MB
// (more than one storage window of the media serving).
export function makeVideo(dir) {
  const file = join(dir, 'Warehouse_walkthrough.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi',
    '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
    '-t', '60', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '50', '-keyint_min', '50',
    '-b:v', '1500k', '-maxrate', '1500k', '-bufsize', '3000k', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '96k', file]);
  return file;
}

/**
 * Runs `rounds` rounds or until `untilMs` has passed and answers { rounds, freezes,
 * restarts, reports, notes, threads }; `threads` holds the web process's settled thread count
 * after each round that the same web process ran from the first round on. `log` receives a line per round and per finding; the stacks of
 * a freeze go to `traces`. `watch`, when given, hears of the first web process once the chat
 * shows (`started`), after each round (`round`) and after the last one (`ended`), each called
 * with { webPid, exec } (and the round's number), and awaited.
 */
// Stores `file` (60 s) as a video of a new chat "Warehouse" whose search answer holds the
// moments `hits(videoId)` gives; answers the account's token, the chat and the video's id.
export async function warehouseChat(standin, file, hits) {
  const token = await standin.token();
  const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Warehouse' }, token)).json.chat;
  const video = (await standin.call('POST', '/__standin/videos', { chatId: chat.id, file, durationSec: 60 })).json.id;
  const messages = [
    { seq: 0, role: 'user', content: { type: 'text', text: 'forklifts' } },
    { seq: 1, role: 'assistant', content: { type: 'search-results', query: 'forklifts', hits: hits(video) } },
  ];
  const put = await standin.call('PUT', `/api/dashboard-chats/${chat.id}/messages`, { messages }, token);
  if (put.status !== 200) throw new Error(`messages not stored: ${put.status}`);
  return { token, chat, video };
}

export async function stressSeeks({
  rounds = 100,
  untilMs = Infinity,
  log = () => undefined,
  traces = '/tmp/velmora-seek-stress',
  answerMs = 20000,
  busy = true,
  stop = () => false,
  watch = {},
} = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-seek-stress-'));
  const standin = await startStandin();
  const load = busy ? busyMachine() : null;
  const result = { rounds: 0, freezes: 0, slow: 0, restarts: 0, reports: 0, notes: [], threads: [] };
  let app;
  try {
    const file = makeVideo(dir);
    const { token, chat } = await warehouseChat(standin, file, (video) => MOMENTS.map((t) => ({ videoId: video,
      videoTitle: 'Warehouse_walkthrough.mp4', startSec: t, endSec: t + 2, score: 0.9, caption: `Forklift at ${t} s.` })));

    const home = freshHome();
    mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify({
      token, expires_at: Math.floor(Date.now() / 1000) + 24 * 3600, user_id: 'usr_demo_0001',
    }), { mode: 0o600 });
    // A fresh home has no GStreamer registry yet: the first video would wait for the scan of
    // every plugin, which at the lowest priority on a busy machine takes minutes. Users have it
    // made once; so does the run, before the app starts.
    execFileSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst; Gst.init(None)"],
      { env: home.env, stdio: 'ignore', timeout: 300000 });
    // The app and its web processes at the lowest priority.
    const launch = () => startApp({ home, binary: '/usr/bin/nice', args: ['-n', '19', appBinary] });
    const appLog = () => {
      try {
        return readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8');
      } catch {
        return '';
      }
    };
    const restartLines = () => appLog().split('\n').filter((l) => l.includes('[webview] window content restarted unexpectedly')).length;

    const within = (what, promise, ms = answerMs) => {
      let timer;
      return Promise.race([promise, new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Hang(`${what}: no answer in ${ms} ms`)), ms);
      })]).finally(() => clearTimeout(timer));
    };
    const exec = (script, ...args) => within('a script', app.exec(script, ...args));
    // While the app starts, its page may take longer than a freeze's limit to answer.
    const execStarting = (script, ...args) => within('a script while starting', app.exec(script, ...args), 120000);
    const until = async (what, script, ms = 30000) => {
      const end = Date.now() + ms;
      for (;;) {
        if (await exec(script)) return;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(200);
      }
    };
    const toChat = async () => {
      await waitFor('the signed-in page', () => execStarting("return document.readyState === 'complete' && !!document.querySelector('nav, aside')"), 180000, 500);
      await until('the chat row', `return !!document.querySelector('li[data-chat-id="${chat.id}"] a')`);
      await exec(`document.querySelector('li[data-chat-id="${chat.id}"] a').click()`);
      await until('the moments', `return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Open in the full video'))`);
    };
    let pid;
    let webPid;
    const start = async () => {
      app = await launch();
      pid = await waitFor('the app process', () => appPid(home), 15000);
      await toChat();
      webPid = descendants(pid, 'WebKitWebProcess')[0] ?? null;
    };
    // After a freeze or a restart of the web process (WebDriver's session does not outlive
    // it): the app quits and starts again with the same home.
    const relaunchOnce = async () => {
      await endApp(app, pid);
      await sleep(500);
      await start();
      baseRestarts = restartLines();
    };
    // A start that does not come up on a starved machine is tried again.
    const relaunch = async () => {
      for (let attempt = 1; ; attempt++) {
        try {
          return await relaunchOnce();
        } catch (e) {
          log(`  the app did not come up again: ${e.message}`);
          if (attempt === 3) throw e;
        }
      }
    };
    await start();
    const firstWebPid = webPid;
    await watch.started?.({ webPid, exec });
    let baseRestarts = restartLines();
    const restarted = () => restartLines() > baseRestarts || (webPid !== null && !existsSync(`/proc/${webPid}`));

    // The video panel (an overlay, or docked beside the chat in a wide window).
    const panel = `document.querySelector('[role=tablist]')?.closest('[role=dialog], [role=region]')`;
    const panelVideo = `${panel}?.querySelector('video')`;
    // What the panel's video did and was asked, for the notes of a round that goes wrong.
    const recordMedia = `if (!window.__mediaLog) {
      window.__mediaLog = [];
      const t0 = performance.now();
      const note = (v, what) => v.closest('[role=tabpanel], [role=dialog], [role=region]') &&
        window.__mediaLog.push(what + '@' + Math.round(performance.now() - t0) + ' t=' + v.currentTime.toFixed(2));
      for (const name of ['play', 'pause']) {
        const original = HTMLMediaElement.prototype[name];
        HTMLMediaElement.prototype[name] = function () {
          note(this, name + '()');
          const r = original.call(this);
          r?.catch?.((e) => note(this, 'play() rejected: ' + e.name));
          return r;
        };
      }
      for (const type of ['play', 'playing', 'pause', 'seeking', 'seeked', 'waiting', 'stalled', 'emptied', 'error'])
        document.addEventListener(type, (e) => e.target instanceof HTMLVideoElement && note(e.target, type), true);
    }
    window.__mediaLog.length = 0;`;
    const round = async () => {
      await exec(recordMedia);
      // The panel opens at the first moment and plays from there.
      await exec(`[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Open in the full video')).click()`);
      // The user starts it with a real click on the first moment row (playing with sound needs
      // one); the rows after it are clicked by script, 700 ms apart, faster than a pointer can.
      await until('the video', `const v = ${panelVideo}; return !!v && v.readyState >= 1`, 45000);
      await within('a click', app.clickElement(`//*[@role='tabpanel']//button[contains(., 'Forklift at ${SEQUENCE[0]} s.')]`));
      await until('the video to play', `const v = ${panelVideo}; return !!v && v.readyState >= 2 && !v.paused`, 45000)
        .catch(async (e) => {
          const state = await exec(`const v = ${panelVideo};
            return v ? { ready: v.readyState, paused: v.paused, error: v.error?.code ?? null, t: v.currentTime, src: v.currentSrc.slice(0, 40), media: window.__mediaLog.slice(-30) } : ${panel} ? 'no video in the panel' : 'no panel'`);
          throw new Error(`${e.message}: ${JSON.stringify(state)}`);
        });
      for (const t of SEQUENCE.slice(1)) {
        const clicked = await exec(`const row = [...(${panel}?.querySelectorAll('[role=tabpanel] button') ?? [])]
          .find((b) => b.textContent.includes(arguments[0]));
          if (!row) return false; row.click(); return true;`, `Forklift at ${t} s.`);
        if (!clicked) throw new Error(`no moment row at ${t} s`);
        await sleep(STEP_MS);
      }
      // The page still answers, and the video lands on the last moment.
      await until('the last seek to land', `const v = ${panelVideo}; return !!v && !v.seeking && v.currentTime >= 18.5 && v.currentTime < 40`, 30000);
      await exec(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`);
      await until('the panel to close', `return !${panelVideo}`, 10000);
    };

    const started = Date.now();
    for (let n = 1; n <= rounds && Date.now() - started < untilMs && !stop(); n++) {
      const at = Date.now();
      let failure = null;
      try {
        await round();
      } catch (e) {
        failure = e;
      }
      // A page that answers nothing for 20 s whose main thread still runs is slow (a busy
      // machine starving it), not frozen: it gets more time before it counts.
      if (failure instanceof Hang && !restarted() && (await mainThreadRuns(webPid))) {
        result.slow += 1;
        log(`round ${n}: no answer in ${answerMs} ms, but the web process's main thread runs`);
        if (await within('a script', app.exec('return true'), 120000).catch(() => false)) failure = new Error(failure.message);
      }
      if (failure instanceof Hang && !restarted()) {
        result.freezes += 1;
        log(`round ${n}: freeze: ${failure.message}`);
        mkdirSync(traces, { recursive: true });
        const file = join(traces, `freeze-${webPid}-${n}.txt`);
        writeFileSync(file, backtraces(webPid));
        log(`  stacks in ${file}`);
        try {
          process.kill(webPid, 'SIGKILL');
        } catch {}
        await relaunch();
      } else if (restarted() || (failure && (await sleep(1500), restarted()))) {
        result.restarts += 1;
        const why = appLog().split('\n').filter((l) => l.includes('[webview]')).slice(-2).join(' | ');
        log(`round ${n}: the web process was restarted (${why})${failure ? `: ${failure.message}` : ''}`);
        await relaunch();
      } else if (failure) {
        // A step that did not go as planned on a slow machine is no finding by itself.
        log(`round ${n}: ${failure.message}`);
        result.notes.push(failure.message);
        await exec(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`).catch(() => undefined);
        await sleep(500);
      }
      result.rounds = n;
      // Counted only while the first web process serves: a new one starts from scratch.
      const threads = await settledThreadCount(webPid);
      if (webPid === firstWebPid && threads !== null) result.threads.push(threads);
      log(`round ${n} ${Date.now() - at} ms; freezes ${result.freezes}, restarts ${result.restarts}, web process threads ${threads}`);
      await watch.round?.({ webPid, exec, n });
    }
    await watch.ended?.({ webPid, exec });
    try {
      result.reports = readdirSync(join(home.dataDir, 'diagnostics', 'crashes')).length;
    } catch {
      // No crash item.
    }
    return result;
  } finally {
    load?.stop();
    await app?.close();
    standin.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

