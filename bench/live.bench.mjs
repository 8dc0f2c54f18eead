// A live feed's cost: the CPU of the app's whole process tree (its own process, its web and
// network processes and whatever they start) while the app records WebKit's stand-in camera at
// 1280 x 720 for 60 s, against the same camera with only its preview showing (the "Go live"
// dialog), side by side in one run: round by round the two take turns at going first, and each
// figure is the median of the rounds. The floor is what recording cannot cost less than: the
// preview plus the web view's software H.264 encoder (GStreamer's openh264enc) encoding a live
// picture of the same size, rate and bit rate outside the app (bench/encode_floor.py), run
// during the preview round and measured over the same seconds. CPU is the scheduler's run time
// of every thread (/proc/<pid>/task/<tid>/schedstat, sampled each second), so where it goes is
// printed too: by process, and the threads whose time grows most from preview to recording.
// Also counts the frames: those in the recorded piece against those the camera showed in the
// page meanwhile. Prints the figures and writes them as JSON to
// bench/results/live-<date>-<time>.json. Asserts nothing.
//
// After scripts/test-all has built build-test, under an X server:
//   xvfb-run -a -s "-screen 0 1920x1200x24" dbus-launch --exit-with-session node bench/live.bench.mjs
// Options: --build DIR (default build-test), --runs N (rounds, default 3), --seconds S (default 60),
// --floor-input FORMAT (the raw picture the floor's encoder is fed, default I420; BGRA adds the
// colour conversion the stand-in camera's frames need).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const build = resolve(option('build', join(root, 'build-test')));
const runs = Number(option('runs', 3));
const floorInput = option('floor-input', 'I420');
const seconds = Number(option('seconds', 60));

function fromCache(name) {
  const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1] ?? '';
}
process.env.VELMORA_TEST_ORIGIN ??= fromCache('VELMORA_SERVICE_ORIGIN');
process.env.VELMORA_TEST_CA ??= fromCache('VELMORA_TEST_CA');
const { appPids, freshHome, seedSession, startApp, startStandin, waitFor, sleep } = await import('../tests/app-tests/lib/harness.mjs');
const { processTree } = await import('./lib/common.mjs');
const { sampleFor, ThreadSampler } = await import('./lib/threads.mjs');

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => loadavg().map((x) => +x.toFixed(2));

const cores = (ms, seconds) => ms / (seconds * 1000);
/** The top `n` entries of an object of numbers, largest first, each rounded. */
const top = (byName, n) =>
  Object.fromEntries(Object.entries(byName).sort((x, y) => y[1] - x[1]).slice(0, n).map(([k, v]) => [k, +v.toFixed(3)]));

// Frames the page's visible camera picture has shown so far (the dialog's or the live card's).
const shownFrames = (app) =>
  app.exec(`const v = document.querySelector('[role="dialog"] video') ?? document.querySelector('main video, video');
    return v ? v.getVideoPlaybackQuality().totalVideoFrames : -1;`);

async function openDialog(app) {
  await waitFor('the live button', () => app.exec(`return !!document.querySelector('button[aria-label="Go live with a camera"]')`), 15000);
  await app.clickElement('button[aria-label="Go live with a camera"]');
  await waitFor('the preview', () => app.exec(`const v = document.querySelector('[role="dialog"] video');
    return !!v && v.readyState >= 2 && v.videoWidth === 1280;`), 15000);
}

/**
 * CPU (cores) of the app's tree and of `others` (each a process tree) over `seconds` from now,
 * by process and thread (cores), and the frames the page showed meanwhile.
 */
async function measure(app, uiPid, others = []) {
  const frames0 = await shownFrames(app);
  const tree = new ThreadSampler(() => processTree(uiPid));
  const rest = others.map((pid) => new ThreadSampler(() => processTree(pid)));
  const t0 = Date.now();
  await sampleFor([tree, ...rest], seconds);
  const s = (Date.now() - t0) / 1000;
  const frames1 = await shownFrames(app);
  const r = tree.result();
  return {
    cores: cores(r.ms, s),
    othersCores: rest.map((x) => cores(x.result().ms, s)),
    byProcess: Object.fromEntries(Object.entries(r.byProcess).map(([k, ms]) => [k, cores(ms, s)])),
    byThread: Object.fromEntries(Object.entries(r.cpuMsByThread).map(([k, ms]) => [k, cores(ms, s)])),
    switchesPerSecond: r.switches / s,
    shownFps: (frames1 - frames0) / s,
    frames: frames1 - frames0,
  };
}

/** The floor's encoder, started now: its process, and how many frames it encoded once ended. */
function startFloorEncoder() {
  const child = spawn('/usr/bin/python3', [join(root, 'bench/encode_floor.py'), '--input', floorInput], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const ended = new Promise((resolve) => child.on('exit', () => resolve(Number(/frames (\d+)/.exec(out)?.[1] ?? 0))));
  return { pid: child.pid, stop: () => (child.kill('SIGTERM'), ended) };
}

async function previewRound(app, uiPid) {
  await openDialog(app);
  const encoder = startFloorEncoder();
  await sleep(3000);
  const m = await measure(app, uiPid, [encoder.pid]);
  const encoderFrames = await encoder.stop();
  await app.clickButton('Cancel');
  await sleep(1000);
  const encoderCores = m.othersCores[0];
  return { ...m, encoderCores, floorCores: m.cores + encoderCores, encoderFrames };
}

async function recordRound(app, uiPid, piecesDir) {
  const before = new Set(listPieces(piecesDir));
  await openDialog(app);
  await app.exec(`const row = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent.includes('Only send when something moves'));
    const box = row.querySelector('input[type="checkbox"]'); if (box.checked) box.click();`);
  await app.clickButton('Start live feed');
  await waitFor('the live feed', () => app.exec(`return !!document.querySelector('button[aria-label="Stop the live feed"]')`), 15000);
  await waitFor('the live card', async () => (await shownFrames(app)) > 0, 15000);
  const framesAtStart = await shownFrames(app);
  const m = await measure(app, uiPid);
  await sleep(1000);
  const framesAtStop = await shownFrames(app);
  await app.clickElement('button[aria-label="Stop the live feed"]');
  const file = await waitFor('the piece', () => listPieces(piecesDir).find((f) => !before.has(f)), 30000);
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_packets:format=duration', '-of', 'json', join(piecesDir, file)]));
  return {
    ...m,
    pieceSeconds: Number(probe.format.duration),
    pieceFrames: Number(probe.streams[0].nb_read_packets),
    // What the camera showed in the page from the feed's first moment on screen to its stop.
    cameraFrames: framesAtStop - framesAtStart,
  };
}

function listPieces(dir) {
  try {
    return readdirSync(dir).filter((f) => f.endsWith('.mp4'));
  } catch {
    return [];
  }
}

const loadStart = load();
const standin = await startStandin();
const home = freshHome();
await seedSession(home, standin);
const binary = join(build, 'src/velmora-desktop');
const app = await startApp({ home, binary });
const rounds = [];
try {
  await waitFor('home', async () => (await app.bodyText()).includes('Chat with your videos'), 20000);
  const uiPid = await waitFor('the app', () => appPids(home, binary)[0]);
  const piecesDir = join(home.env.XDG_CACHE_HOME, 'com.velmora.desktop', 'live');
  for (let r = 0; r < runs; r++) {
    const order = r % 2 ? ['record', 'preview'] : ['preview', 'record'];
    const round = {};
    for (const kind of order) {
      round[kind] = kind === 'preview' ? await previewRound(app, uiPid) : await recordRound(app, uiPid, piecesDir);
      const { byThread, ...brief } = round[kind];
      console.log(`round ${r + 1} ${kind}: ${JSON.stringify({ ...brief, topThreads: top(byThread, 8) })}`);
      // Back to the home screen for the next turn.
      await app.exec(`[...document.querySelectorAll('nav a')].find((a) => a.textContent.includes('New chat'))?.click()`);
      await sleep(2000);
    }
    rounds.push(round);
  }
} finally {
  await app.close();
  standin.stop();
}

/** The mean of objects of numbers, by key (a key missing in one counts as 0 there). */
function average(list) {
  const out = {};
  for (const o of list) for (const [k, v] of Object.entries(o)) out[k] = (out[k] ?? 0) + v / list.length;
  return out;
}
function subtract(a, b) {
  const out = { ...a };
  for (const [k, v] of Object.entries(b)) out[k] = (out[k] ?? 0) - v;
  return out;
}
const pick = (kind, key) => median(rounds.map((r) => r[kind][key]));
const results = {
  date: new Date().toISOString().slice(0, 16).replace('T', ' '),
  runs,
  seconds,
  machine: { cores: cpus().length, loadStart, loadEnd: load() },
  preview: { cores: pick('preview', 'cores'), shownFps: pick('preview', 'shownFps') },
  floor: { cores: pick('preview', 'floorCores'), encoderCores: pick('preview', 'encoderCores') },
  recording: {
    cores: pick('record', 'cores'),
    shownFps: pick('record', 'shownFps'),
    pieceSeconds: pick('record', 'pieceSeconds'),
    pieceFrames: pick('record', 'pieceFrames'),
    cameraFrames: pick('record', 'cameraFrames'),
  },
  floorInput,
  // Each round's own ratio to its floor (the two windows of a round are next to each other).
  floorRatios: rounds.map((r) => +(r.record.cores / r.preview.floorCores).toFixed(2)),
  // Where the time goes (cores, averaged over the rounds): by process, and the threads whose time
  // grows most from the preview to recording.
  byProcess: Object.fromEntries(['preview', 'record'].map((kind) => [kind, average(rounds.map((r) => r[kind].byProcess))])),
  threadGrowth: top(subtract(average(rounds.map((r) => r.record.byThread)), average(rounds.map((r) => r.preview.byThread))), 15),
  rounds,
};
results.ratio = +(results.recording.cores / results.preview.cores).toFixed(2);
results.floorRatio = +(results.recording.cores / results.floor.cores).toFixed(2);

const f2 = (x) => x.toFixed(2);
console.log(`\nRun of ${results.date}, ${runs} rounds of ${seconds} s, ${results.machine.cores} cores, load average ${loadStart.join(' ')} at the start and ${results.machine.loadEnd.join(' ')} at the end.`);
console.log('| figure | recording | preview only | ratio | target |');
console.log('|---|---|---|---|---|');
console.log(`| the app's whole tree, CPU with a 1280x720 camera (cores) | ${f2(results.recording.cores)} | ${f2(results.preview.cores)} | ${f2(results.ratio)} |  |`);
console.log(`| against the floor: preview ${f2(results.preview.cores)} + openh264enc fed ${floorInput} outside the app ${f2(results.floor.encoderCores)} (cores; each round: ${results.floorRatios.join(', ')}) | ${f2(results.recording.cores)} | ${f2(results.floor.cores)} | ${f2(results.floorRatio)} | ≤ 1.25 |`);
console.log(`| camera frames shown in the page (per second) | ${f2(results.recording.shownFps)} | ${f2(results.preview.shownFps)} |  |  |`);
console.log(`| frames in the piece / shown by the camera meanwhile | ${results.recording.pieceFrames} / ${results.recording.cameraFrames} |  |  | no frame dropped |`);
console.log(`| the piece's length (s) | ${f2(results.recording.pieceSeconds)} |  |  |  |`);
const byProcess = (kind) => Object.entries(results.byProcess[kind]).sort((x, y) => y[1] - x[1]).map(([k, v]) => `${k} ${f2(v)}`).join(', ');
console.log(`\nby process, recording: ${byProcess('record')}\nby process, preview: ${byProcess('preview')}`);
console.log(`threads that grow most from preview to recording (cores): ${Object.entries(results.threadGrowth).map(([k, v]) => `${k} ${v}`).join('; ')}`);
const out = join(root, 'bench/results', `live-${results.date.replace(/[ :]/g, '-')}.json`);
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, JSON.stringify(results, null, 2) + '\n');
console.log(`\nwritten to ${out}`);
