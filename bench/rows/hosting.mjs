import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandin, waitFor } from '../../tests/app-tests/lib/harness.mjs';
import { startCamera } from '../../tests/app-tests/lib/rtsp_camera.mjs';
import { HOSTING_HOST, HOSTING_PICTURE, HOSTING_WORKFLOW, hostedCamera, hostHome, remuxArguments } from '../lib/cameras.mjs';
import { appBinary, comm, endProcess, median, option, processTree, round, runs, sleep } from '../lib/common.mjs';
import { sampleFor, ThreadSampler } from '../lib/threads.mjs';

const hostingSeconds = Number(option('hosting-seconds', 60));
const hostingCameras = Number(option('hosting-cameras', 2));

// Hosting network cameras: the signed-in app at home (the cameras page not open) hosting N
// network cameras, each a local RTSP camera of its own (a moving picture, H.264 as a camera
// sends it), against the floor: per camera, the remux the app has ffmpeg run plus one decode of
// the same stream. The app's figure is its whole tree (its own process, its web processes, its
// ffmpeg children) less the same app with no camera to host, so it is per camera. Each round
// runs the three windows in turn; a window starts once every camera was watched and sent its
// first frame (or the floor's playlists exist) and lasts --hosting-seconds. The RTSP cameras are
// children of this script, outside every measured tree.
export async function hostingRow(results) {
  const standin = await startStandin();
  const cameras = [];
  const homes = [];
  try {
    for (let i = 0; i < hostingCameras; i++) cameras.push(await startCamera({ picture: HOSTING_PICTURE }));
    const sourcePids = new Set(cameras.map((c) => c.pid));
    const token = await standin.token();
    const addresses = {};
    const ids = [];
    for (let i = 0; i < hostingCameras; i++) {
      const id = await hostedCamera(standin, token, `Yard ${i + 1}`, HOSTING_HOST);
      ids.push(id);
      addresses[id] = cameras[i].url();
    }
    // Two homes signed in to the same account, one whose host id is the cameras' (and which
    // keeps their addresses) and one whose host id is nobody's: the same camera list, hosted or
    // not.
    const hostingHome = await hostHome(token, HOSTING_HOST, addresses, homes);
    const idleHome = await hostHome(token, 'desktop-bench-nobody', {}, homes);

    const framesSince = async (t) => (await standin.call('GET', '/__standin/cameras')).json.frames.filter((f) => f.at >= t);
    const appWindow = async (hosting) => {
      const started = Date.now();
      const child = spawn(appBinary, [], { env: (hosting ? hostingHome : idleHome).env, stdio: 'ignore' });
      const seenFfmpeg = new Set();
      const ffmpegCommands = new Set();
      const tree = () => {
        const pids = processTree(child.pid);
        for (const pid of pids) {
          if (sourcePids.has(pid)) throw new Error('an RTSP camera is inside the app\'s tree');
          try {
            if (comm(pid) === 'ffmpeg' && !seenFfmpeg.has(pid)) {
              seenFfmpeg.add(pid);
              ffmpegCommands.add(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1).map((a) => a.replace(/^\/tmp\/[^/]+/, '<home>').replace(/\/rtsp\/[^/]+\//, '/rtsp/<camera>/')).join(' '));
            }
          } catch {}
        }
        return pids;
      };
      try {
        if (hosting) {
          await waitFor('every camera watched and its first frame sent', async () => {
            const frames = await framesSince(started);
            return ids.every((id) => frames.some((f) => f.cameraId === id));
          }, 90000, 500);
        }
        // As long after the start as the idle row settles, for both.
        await sleep(Math.max(0, started + 15000 - Date.now()));
        const from = Date.now();
        const cpu = new ThreadSampler(tree);
        await sampleFor(cpu, hostingSeconds);
        const { ms, byProcess, ticksMs } = cpu.result();
        const to = Date.now();
        const frames = (await framesSince(from)).filter((f) => f.at <= to);
        // Each camera's frames in the window and the gaps between them, by the stand-in's clock.
        const perCamera = hosting ? ids.map((id) => {
          const at = frames.filter((f) => f.cameraId === id).map((f) => f.at).sort((a, b) => a - b);
          const gaps = at.slice(1).map((t, i) => t - at[i]);
          return { frames: at.length, medianGapMs: gaps.length ? median(gaps) : null, longestGapMs: gaps.length ? Math.max(...gaps) : null };
        }) : [];
        return { ms, byProcess, ticksMs, frames: frames.length, perCamera, ffmpeg: seenFfmpeg.size, ffmpegCommands: [...ffmpegCommands], settleMs: from - started };
      } finally {
        await endProcess(child, [...seenFfmpeg]);
      }
    };
    const floorWindow = async () => {
      const children = [];
      const dirs = [];
      try {
        for (const camera of cameras) {
          const dir = mkdtempSync(join(tmpdir(), 'velmora-bench-remux-'));
          dirs.push(dir);
          children.push({ kind: 'remux', child: spawn('ffmpeg', remuxArguments(camera.url(), dir), { stdio: 'ignore' }) });
          // The same transport as the remux's.
          children.push({ kind: 'decode', child: spawn('ffmpeg', ['-nostdin', '-rtsp_transport', 'tcp', '-i', camera.url(), '-an', '-f', 'null', '-'], { stdio: 'ignore' }) });
        }
        await waitFor('the floor\'s playlists', () => dirs.every((d) => existsSync(join(d, 'stream.m3u8'))), 30000, 200);
        await sleep(3000);
        for (const c of children) if (c.child.exitCode !== null) throw new Error(`the floor's ${c.kind} ended (${c.child.exitCode})`);
        const kinds = ['remux', 'decode'];
        const windows = kinds.map((kind) => new ThreadSampler(() => children.filter((c) => c.kind === kind).map((c) => c.child.pid)));
        await sampleFor(windows, hostingSeconds);
        const [remux, decode] = windows.map((w) => w.result());
        return { ms: remux.ms + decode.ms, byKind: { remux: remux.ms, decode: decode.ms }, ticksMs: remux.ticksMs + decode.ticksMs };
      } finally {
        for (const c of children) await endProcess(c.child);
        for (const d of dirs) rmSync(d, { recursive: true, force: true });
      }
    };

    const kinds = [
      { key: 'hosting', run: () => appWindow(true) },
      { key: 'idle', run: () => appWindow(false) },
      { key: 'floor', run: floorWindow },
    ];
    const seen = { hosting: [], idle: [], floor: [] };
    const rounds = Math.max(2, Math.min(runs, Number(option('hosting-rounds', 3))));
    for (let r = 0; r < rounds; r++) {
      for (const k of r % 2 ? [...kinds].reverse() : kinds) {
        seen[k.key].push(await k.run());
        console.log(`hosting, round ${r + 1}: ${k.key} ${round(seen[k.key].at(-1).ms, 0)} ms`);
      }
    }
    // Per camera, as a percentage of one core over the window.
    const share = (ms) => (ms / hostingCameras / (hostingSeconds * 1000)) * 100;
    const part = (x, name) => x.byProcess[name] ?? 0;
    const perRound = seen.hosting.map((h, i) => {
      const idle = seen.idle[i];
      const web = share(part(h, 'WebKitWebProces') - part(idle, 'WebKitWebProces'));
      const ui = share(part(h, 'velmora-desktop') - part(idle, 'velmora-desktop'));
      const ffmpeg = share(part(h, 'ffmpeg'));
      const total = share(h.ms - idle.ms);
      return { total, web, ui, ffmpeg, rest: total - web - ui - ffmpeg, ticks: share(h.ticksMs - idle.ticksMs) };
    });
    const mid = (list, f) => round(median(list.map(f)), 3);
    const app = {
      perCamera: mid(perRound, (x) => x.total),
      web: mid(perRound, (x) => x.web),
      ui: mid(perRound, (x) => x.ui),
      ffmpeg: mid(perRound, (x) => x.ffmpeg),
      rest: mid(perRound, (x) => x.rest),
      // The same from the kernel's per-process totals.
      perCameraByTicks: mid(perRound, (x) => x.ticks),
      idle: mid(seen.idle, (x) => (x.ms / (hostingSeconds * 1000)) * 100),
      framesPerMinute: mid(seen.hosting, (x) => x.frames / hostingCameras / (hostingSeconds / 60)),
      // Per camera over the rounds: frames a minute and the median gap between frames (medians
      // of the rounds), and the longest gap of any round.
      cameras: ids.map((id, i) => ({
        framesPerMinute: mid(seen.hosting, (x) => x.perCamera[i].frames / (hostingSeconds / 60)),
        medianGapMs: mid(seen.hosting, (x) => x.perCamera[i].medianGapMs ?? Infinity),
        longestGapMs: Math.max(...seen.hosting.map((x) => x.perCamera[i].longestGapMs ?? Infinity)),
      })),
      ffmpegCommands: [...new Set(seen.hosting.flatMap((x) => x.ffmpegCommands))],
      runs: perRound.map((x) => round(x.total, 3)),
      windows: { hosting: seen.hosting.map(({ ffmpegCommands, ...x }) => x), idle: seen.idle },
    };
    const floor = {
      perCamera: mid(seen.floor, (x) => share(x.ms)),
      remux: mid(seen.floor, (x) => share(x.byKind.remux)),
      decode: mid(seen.floor, (x) => share(x.byKind.decode)),
      perCameraByTicks: mid(seen.floor, (x) => share(x.ticksMs)),
      runs: seen.floor.map((x) => round(share(x.ms), 3)),
    };
    results.rows.hosting = {
      cameras: hostingCameras,
      seconds: hostingSeconds,
      picture: HOSTING_PICTURE,
      workflow: HOSTING_WORKFLOW.workflow,
      workflowLabel: HOSTING_WORKFLOW.label,
      app,
      floor,
      ratio: round(app.perCamera / floor.perCamera),
    };
  } finally {
    for (const c of cameras) c.stop();
    for (const h of homes) h.cleanup();
    await standin.stop();
  }
}
