// A live feed's cost: the web process's CPU while the app records WebKit's stand-in camera at
// 1280 x 720 for 60 s, against the same camera with only its preview showing (the "Go live"
// dialog), side by side in one run: round by round the two take turns at going first, and each
// figure is the median of the rounds. The floor is what recording cannot cost less than: the
// preview plus the web view's software H.264 encoder (GStreamer's openh264enc) encoding a live
// picture of the same size, rate and bit rate outside the page (bench/encode_floor.py), run
// during the preview round and measured over the same seconds. Also counts the frames: those
// in the recorded piece against those the camera showed in the page meanwhile. Prints the
// figures and writes them as JSON to bench/results/live-<date>-<time>.json. Asserts nothing.
//
// After scripts/test-all has built build-test, under an X server:
//   xvfb-run -a -s "-screen 0 1920x1200x24" dbus-launch --exit-with-session node bench/live.bench.mjs
// Options: --build DIR (default build-test), --runs N (rounds, default 2), --seconds S (default 60).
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
const runs = Number(option('runs', 2));
const seconds = Number(option('seconds', 60));

function fromCache(name) {
  const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1] ?? '';
}
process.env.VELMORA_TEST_ORIGIN ??= fromCache('VELMORA_SERVICE_ORIGIN');
process.env.VELMORA_TEST_CA ??= fromCache('VELMORA_TEST_CA');
const { freshHome, seedSession, startApp, startStandin, waitFor, sleep } = await import('../tests/app-tests/lib/harness.mjs');

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => loadavg().map((x) => +x.toFixed(2));

function webProcess(home) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home.root}`)) return Number(name);
    } catch {}
  }
  throw new Error('no web process');
}
// CPU time of a whole process so far, in milliseconds (all its threads).
const processCpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};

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

/** CPU (cores) and frames shown over `seconds` from now. */
async function measure(app, pid) {
  const frames0 = await shownFrames(app);
  const cpu0 = processCpuMs(pid);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const cpu1 = processCpuMs(pid);
  const t1 = Date.now();
  const frames1 = await shownFrames(app);
  return { cores: (cpu1 - cpu0) / (t1 - t0), shownFps: ((frames1 - frames0) * 1000) / (t1 - t0), frames: frames1 - frames0 };
}

/** The floor's encoder, started now: its process, and how many frames it encoded once ended. */
function startFloorEncoder() {
  const child = spawn('/usr/bin/python3', [join(root, 'bench/encode_floor.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const ended = new Promise((resolve) => child.on('exit', () => resolve(Number(/frames (\d+)/.exec(out)?.[1] ?? 0))));
  return { pid: child.pid, stop: () => (child.kill('SIGTERM'), ended) };
}

async function previewRound(app, pid) {
  await openDialog(app);
  const encoder = startFloorEncoder();
  await sleep(3000);
  const encoderCpu0 = processCpuMs(encoder.pid);
  const t0 = Date.now();
  const m = await measure(app, pid);
  const encoderCores = (processCpuMs(encoder.pid) - encoderCpu0) / (Date.now() - t0);
  const encoderFrames = await encoder.stop();
  await app.clickButton('Cancel');
  await sleep(1000);
  return { ...m, encoderCores, floorCores: m.cores + encoderCores, encoderFrames };
}

async function recordRound(app, pid, piecesDir) {
  const before = new Set(listPieces(piecesDir));
  await openDialog(app);
  await app.exec(`const row = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent.includes('Only send when something moves'));
    const box = row.querySelector('input[type="checkbox"]'); if (box.checked) box.click();`);
  await app.clickButton('Start live feed');
  await waitFor('the live feed', () => app.exec(`return !!document.querySelector('button[aria-label="Stop the live feed"]')`), 15000);
  await waitFor('the live card', async () => (await shownFrames(app)) > 0, 15000);
  const framesAtStart = await shownFrames(app);
  const m = await measure(app, pid);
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
const app = await startApp({ home, binary: join(build, 'src/velmora-desktop') });
const rounds = [];
try {
  await waitFor('home', async () => (await app.bodyText()).includes('Chat with your videos'), 20000);
  const pid = webProcess(home);
  const piecesDir = join(home.env.XDG_CACHE_HOME, 'com.velmora.desktop', 'live');
  for (let r = 0; r < runs; r++) {
    const order = r % 2 ? ['record', 'preview'] : ['preview', 'record'];
    const round = {};
    for (const kind of order) {
      round[kind] = kind === 'preview' ? await previewRound(app, pid) : await recordRound(app, pid, piecesDir);
      console.log(`round ${r + 1} ${kind}: ${JSON.stringify(round[kind])}`);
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
  rounds,
};
results.ratio = +(results.recording.cores / results.preview.cores).toFixed(2);
results.floorRatio = +(results.recording.cores / results.floor.cores).toFixed(2);

const f2 = (x) => x.toFixed(2);
console.log(`\nRun of ${results.date}, ${runs} rounds of ${seconds} s, ${results.machine.cores} cores, load average ${loadStart.join(' ')} at the start and ${results.machine.loadEnd.join(' ')} at the end.`);
console.log('| figure | recording | preview only | ratio | target |');
console.log('|---|---|---|---|---|');
console.log(`| web process CPU, 1280x720 camera (cores) | ${f2(results.recording.cores)} | ${f2(results.preview.cores)} | ${f2(results.ratio)} |  |`);
console.log(`| against the floor: preview ${f2(results.preview.cores)} + openh264enc outside the page ${f2(results.floor.encoderCores)} (cores) | ${f2(results.recording.cores)} | ${f2(results.floor.cores)} | ${f2(results.floorRatio)} | ≤ 1.25 |`);
console.log(`| camera frames shown in the page (per second) | ${f2(results.recording.shownFps)} | ${f2(results.preview.shownFps)} |  |  |`);
console.log(`| frames in the piece / shown by the camera meanwhile | ${results.recording.pieceFrames} / ${results.recording.cameraFrames} |  |  | no frame dropped |`);
console.log(`| the piece's length (s) | ${f2(results.recording.pieceSeconds)} |  |  |  |`);
const out = join(root, 'bench/results', `live-${results.date.replace(/[ :]/g, '-')}.json`);
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, JSON.stringify(results, null, 2) + '\n');
console.log(`\nwritten to ${out}`);
