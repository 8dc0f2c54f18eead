// Service media in the real app: a video element plays and seeks a service video through the
// loopback media address, the video panel opens a stored H.264 video at a moment, and images
// load through the custom scheme itself.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dragScrubber, openScrubPanel, scrubChat } from './lib/scrubs.mjs';
import { appBinary, appPids, assert, assertEqual, descendants, run, sleep, startSignedInApp, startStandin, waitFor } from './lib/harness.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';

await run([
  ['a service video plays, seeks and advances through the loopback media address', async () => {
    const standin = await startStandin();
    let app;
    try {
      app = await startSignedInApp(standin);
      const started = await app.execAsync(`const done = arguments[arguments.length - 1];
        const v = document.createElement('video');
        v.id = 'media-under-test';
        v.muted = true;
        v.crossOrigin = 'anonymous';  // the answers allow any origin, so frames can be read back
        v.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:99999;background:#000';
        v.src = window.__VELMORA__.convertFileSrc('/api/videos/sample/stream', 'velmora-media');
        v.onerror = () => done({ error: v.error && v.error.code, src: v.src });
        // WebKitGTK may report the picture's size a moment after 'playing' under load.
        const report = (tries) => v.videoWidth > 0 || tries === 0
          ? done({ src: v.src, width: v.videoWidth, height: v.videoHeight, duration: v.duration })
          : setTimeout(() => report(tries - 1), 50);
        v.addEventListener('playing', () => report(60), { once: true });
        document.body.appendChild(v);
        v.play().catch((e) => done({ error: String(e) }));`);
      assert(!started.error, `playback failed: ${JSON.stringify(started)}`);
      assert(started.src.startsWith('http://127.0.0.1:'), `not the loopback form: ${started.src}`);
      assert(started.width === 320 && started.height === 240, `size ${started.width}x${started.height}`);
      assert(Math.abs(started.duration - 4) < 0.2, `duration ${started.duration}`);

      // Seeks land where asked, and frames advance from there while it plays. Each step
      // starts paused, so a slow machine cannot run the 4-second video out under the checks.
      const sample = `const v = document.getElementById('media-under-test');
        const c = document.createElement('canvas'); c.width = 320; c.height = 240;
        const g = c.getContext('2d'); g.drawImage(v, 0, 0, 320, 240);
        const d = g.getImageData(0, 0, 320, 240).data; let h = 0;
        for (let i = 0; i < d.length; i += 97) h = (h * 31 + d[i]) >>> 0;
        return { t: v.currentTime, hash: h };`;
      const seekTo = (t) => app.execAsync(`const done = arguments[arguments.length - 1];
        const v = document.getElementById('media-under-test');
        v.pause();
        v.addEventListener('seeked', () => done({ t: v.currentTime }), { once: true });
        v.currentTime = arguments[0];`, t);
      const playOn = async (from) => {
        await app.exec(`document.getElementById('media-under-test').play(); return true`);
        return waitFor('playback to advance', async () => {
          const s = await app.exec(sample);
          return s.t > from + 0.4 ? s : null;
        });
      };
      const hashes = new Set();
      for (const target of [0.5, 2.5]) {
        const seeked = await seekTo(target);
        assert(Math.abs(seeked.t - target) < 0.1, `currentTime after seeking to ${target}: ${seeked.t}`);
        const still = await app.exec(sample);
        const moving = await playOn(still.t);
        assert(moving.t < 4.01, `currentTime ${moving.t}`);
        assert(moving.hash !== still.hash, `the picture did not change after ${target}`);
        hashes.add(still.hash).add(moving.hash);
      }
      assert(hashes.size === 4, 'frames repeated across the seeks');
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/media-video.png`);

      // One resolution served every read; storage saw whole-object reads (the player's first
      // request carries no Range) or bounded windows, nothing else.
      const requests = await standin.requests();
      const resolutions = requests.filter((r) => r.path === '/api/videos/sample/stream');
      assert(resolutions.length === 1, `resolutions: ${resolutions.length}`);
      const storage = requests.filter((r) => r.path.startsWith('/media-objects/sample?'));
      assert(storage.length >= 1, 'no storage request');
      assert(storage.every((r) => r.headers.range === undefined || /^bytes=\d+-\d+$/.test(r.headers.range)),
        JSON.stringify(storage.map((r) => r.headers.range)));
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
  ['the video panel opens a stored H.264 video at a moment and shows that moment', async () => {
    // 30 s, about 12 MB (well over one 4 MiB storage window), key frames only at 0, 10 and
    // 20 s, the index at the end of the file: a seek must read on from where the player asks.
    const dir = mkdtempSync(join(tmpdir(), 'velmora-seek-'));
    const file = join(dir, 'Harbour_seek.mp4');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi',
      '-i', 'testsrc2=size=640x360:rate=25,noise=alls=30:allf=t', '-t', '30', '-c:v', 'libx264',
      '-preset', 'ultrafast', '-g', '250', '-keyint_min', '250', '-sc_threshold', '0', '-b:v', '3200k',
      '-maxrate', '3200k', '-bufsize', '6400k', '-pix_fmt', 'yuv420p', file]);
    const standin = await startStandin();
    let app;
    try {
      const token = await standin.token();
      const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Harbour seeking' }, token)).json.chat;
      const video = (await standin.call('POST', '/__standin/videos', { chatId: chat.id, file, durationSec: 30 })).json.id;
      const targets = [19, 27, 3];
      const hits = targets.map((t) => ({ videoId: video, videoTitle: 'Harbour_seek.mp4', startSec: t, endSec: t + 2, score: 0.9, caption: `At ${t} s.` }));
      const messages = [
        { seq: 0, role: 'user', content: { type: 'text', text: 'boats' } },
        { seq: 1, role: 'assistant', content: { type: 'search-results', query: 'boats', hits } },
      ];
      assert((await standin.call('PUT', `/api/dashboard-chats/${chat.id}/messages`, { messages }, token)).status === 200, 'messages');

      app = await startSignedInApp(standin);
      await waitFor('the chat row', () => app.exec(`return !!document.querySelector('li[data-chat-id="${chat.id}"] a')`), 20000);
      await app.clickElement(`li[data-chat-id="${chat.id}"] a`);
      const opener = `[...document.querySelectorAll('button')].filter((b) => b.textContent.includes('Open in the full video'))`;
      await waitFor('the moments', () => app.exec(`return ${opener}.length === 3`), 20000);
      // Every seek of a video element is recorded with a sample of the frame it shows. Videos ask
      // for their media with CORS (the answers allow any origin), so the frame can be read back.
      await app.exec(`window.__seeks = [];
        const setAttribute = Element.prototype.setAttribute;
        Element.prototype.setAttribute = function (name, value) {
          if (this instanceof HTMLVideoElement && name === 'src') this.crossOrigin = 'anonymous';
          return setAttribute.call(this, name, value);
        };
        document.addEventListener('seeked', (e) => {
          const v = e.target;
          const seek = { t: v.currentTime, width: v.videoWidth, ready: v.readyState, src: v.currentSrc };
          try {
            const c = document.createElement('canvas');
            c.width = 160;
            c.height = 90;
            const g = c.getContext('2d');
            g.drawImage(v, 0, 0, 160, 90);
            const d = g.getImageData(0, 0, 160, 90).data;
            let coloured = 0;
            for (let i = 0; i < d.length; i += 4) if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 48) coloured++;
            seek.coloured = coloured / (d.length / 4);
          } catch (err) {
            seek.sampleError = String(err);
          }
          window.__seeks.push(seek);
        }, true);
        return true;`);
      mkdirSync(shots, { recursive: true });
      for (const [i, target] of targets.entries()) {
        await app.exec(`window.__seeks = []; ${opener}[arguments[0]].click(); return true`, i);
        const seek = await waitFor(`the seek to ${target}`, () => app.exec('return window.__seeks[0] || null'), 30000);
        assert(seek.src.startsWith('http://127.0.0.1:') && seek.src.includes('/velmora-media/'), `not served from storage: ${seek.src}`);
        assert(Math.abs(seek.t - target) <= 0.2, `seeked at ${seek.t} for ${target}`);
        assert(seek.width > 0 && seek.ready >= 2, `no decoded frame at ${target}: ${JSON.stringify(seek)}`);
        // testsrc2's picture is mostly coloured; a frame decoded without its key frame is grey.
        assert(!seek.sampleError && seek.coloured > 0.2, `the frame at ${target}: ${JSON.stringify(seek)}`);
        await app.screenshot(`${shots}/media-panel-${target}.png`);
      }
      const storage = (await standin.requests()).filter((r) => r.path.startsWith(`/media-objects/${video}?`));
      assert(storage.length >= 1, 'no storage request');
    } finally {
      await app?.close();
      standin.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }],
  ['scrubs on the player\'s own controls, then moment rows clicked or the panel closed, leave no unhandled refusal', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'velmora-scrub-'));
    const standin = await startStandin();
    let app;
    try {
      const chatId = await scrubChat(standin, dir);
      app = await startSignedInApp(standin);
      const refusals = () => {
        let text = '';
        try {
          text = readFileSync(join(app.home.dataDir, 'diagnostics', 'app.log'), 'utf8');
        } catch {}
        return text.split('\n').filter((l) => l.includes('[error] promise'));
      };
      const { panel, panelVideo } = await openScrubPanel(app, chatId, 30000);
      await app.clickElement(`//*[@role='tabpanel']//button[contains(., 'Gate at 3 s.')]`);
      const box = await app.exec(`const r = ${panelVideo}.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }`);
      // A real drag along the scrubber of the player's own controls (their bar at the foot of
      // the picture): they pause, seek and start the video again, and nothing waits for that
      // start's answer; the next pause or load, of anyone, refuses it.
      const scrub = async (share) => {
        await waitFor('the video playing', () => app.exec(`const v = ${panelVideo};
          return !!v && !v.paused && !v.seeking && v.readyState >= 2`), 30000);
        await dragScrubber(app, box, share);
      };
      // Scrubbed twice, as a user looking for a spot does (the second scrub's pause meets the
      // first one's start), then a moment row clicked right after.
      for (const [round, row] of [9, 15, 3].entries()) {
        await scrub(0.4 + 0.1 * round);
        await sleep(700);
        await scrub(0.45 + 0.1 * round);
        await app.clickElement(`//*[@role='tabpanel']//button[contains(., 'Gate at ${row} s.')]`);
        await waitFor(`round ${round}: the moment at ${row} s`, () => app.exec(`const v = ${panelVideo};
          return !!v && !v.seeking && v.currentTime >= arguments[0] && v.currentTime < arguments[0] + 3`, row), 30000);
      }
      // A scrub, then the panel closed: letting go of the video loads it empty.
      await scrub(0.7);
      await sleep(700);
      await app.exec(`${panel}.querySelector('button[aria-label="Close"]').click(); return true`);
      await waitFor('the panel closed', () => app.exec(`return !${panelVideo}`), 10000);
      await sleep(1000);
      assert(refusals().length === 0, `unhandled refusals in the log:\n${refusals().join('\n')}`);
    } finally {
      await app?.close();
      standin.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }],
  ['1,000 idle connections to the media endpoint leave media and service calls working', async () => {
    const standin = await startStandin();
    let app;
    const idle = [];
    try {
      // Under the usual limit of 1,024 descriptors per process.
      app = await startSignedInApp(standin, undefined, { binary: '/usr/bin/prlimit', args: ['--nofile=1024:1024', appBinary] });
      const [pid] = appPids(app.home);
      assert(pid, 'the app is not running');
      const limits = readFileSync(`/proc/${pid}/limits`, 'utf8');
      assert(/Max open files\s+1024\s+1024/.test(limits), limits);
      const src = await app.exec(`return window.__VELMORA__.convertFileSrc('/api/videos/sample/stream', 'velmora-media')`);
      const port = Number(new URL(src).port);
      await Promise.all(Array.from({ length: 1000 }, () => new Promise((resolve) => {
        const socket = connect(port, '127.0.0.1');
        idle.push(socket);
        socket.on('connect', resolve).on('error', resolve).on('close', resolve);
      })));

      const account = await app.invoke('api', { method: 'POST', path: '/api/desktop/account', body: '{}' });
      assert(account.ok && account.value.status === 200, `api: ${JSON.stringify(account)}`);
      const played = await app.execAsync(`const done = arguments[arguments.length - 1];
        const v = document.createElement('video');
        v.muted = true;
        v.onerror = () => done({ error: v.error && v.error.code });
        v.addEventListener('loadeddata', () => done({ width: v.videoWidth }), { once: true });
        v.src = arguments[0];
        document.body.appendChild(v);`, src);
      assert(played.width === 320, `media: ${JSON.stringify(played)}`);
      assert(appPids(app.home).includes(pid), 'the app ended');
    } finally {
      for (const socket of idle) socket.destroy();
      await app?.close();
      standin.stop();
    }
  }],
  ['the web and network processes map large blocks on their own, so closed players give their memory back', async () => {
    // A media pipeline frees its frames on threads of its own; with glibc's moving threshold,
    // later blocks of that size stay in per-thread arenas: after 100 rounds of the video panel
    // the web process kept 160 MB more than at its start, 100 MB with the threshold held fixed
    // (scripts/panel-memory). The processes WebKit starts inherit the setting.
    const standin = await startStandin();
    let app;
    try {
      app = await startSignedInApp(standin);
      const [pid] = appPids(app.home);
      assert(pid, 'the app is not running');
      for (const program of ['WebKitWebProcess', 'WebKitNetworkProcess']) {
        const [child] = descendants(pid, program);
        assert(child, `no ${program}`);
        // glibc cuts the variable after the first tunable it has read, in place.
        const tunables = readFileSync(`/proc/${child}/environ`, 'utf8').split('\0').find((v) => v.startsWith('GLIBC_TUNABLES='));
        assertEqual(tunables, 'GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072', `${program}'s malloc tunables`);
      }
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
  ['images load through the custom scheme, refused paths fail', async () => {
    const standin = await startStandin();
    let app;
    try {
      app = await startSignedInApp(standin);
      const load = (src) => app.execAsync(`const done = arguments[arguments.length - 1];
        const img = new Image();
        img.onload = () => done({ ok: true, width: img.naturalWidth });
        img.onerror = () => done({ ok: false });
        img.src = arguments[0];`, src);
      const snapshot = await load('velmora-media://localhost/' + encodeURIComponent('/api/cameras/c1/snapshot?v=1'));
      assert(snapshot.ok && snapshot.width === 1, `snapshot: ${JSON.stringify(snapshot)}`);
      const viaLoopback = await app.exec(`return window.__VELMORA__.convertFileSrc('/api/cameras/alerts/a1/image', 'velmora-media')`);
      const alert = await load(viaLoopback);
      assert(alert.ok && alert.width === 1, `alert image: ${JSON.stringify(alert)}`);
      const refused = await load('velmora-media://localhost/' + encodeURIComponent('/api/videos/v1/other'));
      assert(!refused.ok, 'a refused path loaded');
      const paths = (await standin.requests()).map((r) => r.path);
      assert(!paths.includes('/api/videos/v1/other'), 'a refused path reached the service');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
]);
