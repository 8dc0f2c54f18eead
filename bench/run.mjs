// Measures the app side by side with the bare reference window (bench/bare_window.cpp) in one
// run: every figure alternates between the two programs round by round, so load from elsewhere
// on the machine falls on both, and each is the median of the rounds. Prints a table and the
// load average, and writes the results as JSON to bench/results/. Asserts nothing.
//
// After scripts/test-all has built build-test, under an X server:
//   xvfb-run -a -s "-screen 0 1920x1200x24" dbus-launch --exit-with-session node bench/run.mjs
// Options:
//   --build DIR        the test build (default build-test)
//   --runs N           rounds per figure (default 8, at least 8 for figures worth keeping)
//   --rows a,b,...     only these rows: launch (first content and idle memory), body, small,
//                      garbage, api, media, lists (300 chats against 4, opening a long chat and
//                      a report), idle (the signed-in app at home against the bare window),
//                      hosting (the app's CPU per hosted network camera against ffmpeg's own
//                      remux and one decode of the same stream), camerasup (launch to every
//                      hosted camera's first frame, 8 and 4 cameras against 1), longlist
//                      (navigation and opening a chat with 3,000 chats against 4)
//   --idle-seconds N   how long the idle window of each program lasts in all (default 300)
//   --idle-rounds N    in how many turns of a fresh start that window is taken (default 2)
//   --idle-settle N    seconds from a start to its turn's window (default 20)
//   --hosting-seconds N   how long each window of the hosting row lasts (default 60)
//   --hosting-cameras N   network cameras the app hosts in that row (default 2)
//   --hosting-rounds N    rounds of the hosting row (default 3, at most --runs)
//   --up-rounds N      rounds of the camerasup row (default 3, at most --runs)
//   --keep FILE        rows this run does not measure come from an earlier result
//   --out FILE         where the JSON goes (default bench/results/<date>-<time>.json)
//   --docs             rewrite the benchmark table in docs/benchmarks.md from these results
//                      (--readme, its older name, does the same)
//   --table FILE       print (and with --docs, write) the table of an earlier result; measures
//                      nothing
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, readSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const build = resolve(option('build', join(root, 'build-test')));
const runs = Number(option('runs', 8));
const rows = new Set(option('rows', 'launch,body,small,garbage,api,media,lists,idle,hosting,camerasup,longlist').split(','));
const idleSeconds = Number(option('idle-seconds', 300));
const idleSettle = Number(option('idle-settle', 20));
const hostingSeconds = Number(option('hosting-seconds', 60));
const hostingCameras = Number(option('hosting-cameras', 2));
const writeDocs = process.argv.includes('--docs') || process.argv.includes('--readme');

// The stand-in the test build trusts, as the harness expects to find it.
function fromCache(name) {
  const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1] ?? '';
}
process.env.VELMORA_TEST_ORIGIN ??= fromCache('VELMORA_SERVICE_ORIGIN');
process.env.VELMORA_TEST_CA ??= fromCache('VELMORA_TEST_CA');

const appBinary = join(build, 'src/velmora-desktop');
const bareBinary = join(build, 'bench/bare_window');
const firstFrame = join(build, 'bench/first_frame');
const stampsLibrary = join(build, 'bench/libipc_stamps.so');
const programs = [
  { key: 'app', binary: appBinary },
  { key: 'bare', binary: bareBinary },
];

// --- Small helpers ---------------------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const round = (x, digits = 2) => (Number.isFinite(x) ? +x.toFixed(digits) : null);
// Round by round, the two programs take turns at going first.
const inTurn = (r) => (r % 2 ? [...programs].reverse() : programs);
const load = () => loadavg().map((x) => +x.toFixed(2));

function processTree(rootPid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {}
  }
  const out = [rootPid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const statusKiB = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// CPU time of a whole process so far, in milliseconds (all its threads).
const processCpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};
// CPU time so far of each kind of thread of a process (by thread name), in milliseconds.
const threadCpuMs = (pid) => {
  const out = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    } catch {}
  }
  return out;
};
// Time the main thread has run, in milliseconds (the scheduler's own count, in nanoseconds).
const mainThreadCpuMs = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
function webProcessOf(uiPid) {
  return processTree(uiPid).find((pid) => {
    try {
      return comm(pid).startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}
// Web processes on the machine that are not ours: they share library pages with ours, which
// lowers the proportional figures.
function otherWebProcesses(ours = []) {
  let n = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || ours.includes(Number(name))) continue;
    try {
      if (comm(Number(name)).startsWith('WebKitWebProces')) n++;
    } catch {}
  }
  return n;
}

// The native stamps of ipc_stamps.cpp.
class Stamps {
  constructor(file) {
    this.file = file;
  }
  #readU64(fd, at) {
    const b = Buffer.alloc(8);
    readSync(fd, b, 0, 8, at);
    return Number(b.readBigUInt64LE(0));
  }
  count() {
    const fd = openSync(this.file, 'r');
    try {
      return this.#readU64(fd, 0);
    } finally {
      closeSync(fd);
    }
  }
  // Stamps from index `from` on: [{ ms, kind }].
  since(from) {
    const fd = openSync(this.file, 'r');
    try {
      const count = this.#readU64(fd, 0);
      const n = Math.max(0, count - from);
      const b = Buffer.alloc(n * 16);
      readSync(fd, b, 0, b.length, 16 + from * 16);
      const out = [];
      for (let i = 0; i < n; i++) out.push({ ms: Number(b.readBigUInt64LE(i * 16)) / 1e6, kind: Number(b.readBigUInt64LE(i * 16 + 8)) });
      return out;
    } finally {
      closeSync(fd);
    }
  }
  // The time from each arrival to the next: with calls made one after another, one whole
  // round trip from the page and back.
  roundTrips(from) {
    const arrivals = this.since(from).filter((s) => s.kind === 1).map((s) => s.ms);
    return arrivals.slice(1).map((t, i) => t - arrivals[i]);
  }
  // With calls made one after another: from each arrival to its answer, the program's part.
  handling(from) {
    const out = [];
    let arrived = null;
    for (const s of this.since(from)) {
      if (s.kind === 1) arrived = s.ms;
      else if (arrived !== null) {
        out.push(s.ms - arrived);
        arrived = null;
      }
    }
    return out;
  }
  longestStallMs() {
    const fd = openSync(this.file, 'r');
    try {
      return this.#readU64(fd, 8) / 1e6;
    } finally {
      closeSync(fd);
    }
  }
  resetStall() {
    const fd = openSync(this.file, 'r+');
    try {
      writeSync(fd, Buffer.alloc(8), 0, 8, 8);
    } finally {
      closeSync(fd);
    }
  }
}

// --- The table -------------------------------------------------------------------------------

const fmt = (x, digits = 1) => (x === null || x === undefined || Number.isNaN(x) ? '–' : Number(x).toFixed(digits));
const ratioText = (x, digits = 2) => (x === null || x === undefined ? '–' : Number(x).toFixed(digits));

function tableRows(results) {
  const r = results.rows;
  const out = [];
  if (r.launch) {
    out.push(['launch → first frame with content on the X screen, warm (ms)', fmt(r.launch.app.median, 0), fmt(r.launch.bare.median, 0), ratioText(r.launch.ratio), '≤ 1.10']);
    out.push([`process-tree PSS idle 5 s after load (MiB; other web processes running: ${r.launch.otherWebProcesses})`, fmt(r.launch.app.pssMiB), fmt(r.launch.bare.pssMiB), ratioText(r.launch.pssRatio), 'floor 1.11 (script never started)']);
    out.push(['  of it the web process (MiB)', fmt(r.launch.app.webMiB), fmt(r.launch.bare.webMiB), ratioText(r.launch.app.webMiB / r.launch.bare.webMiB), '']);
  }
  if (r.body) {
    out.push(['20 MB raw body page → native (ms)', fmt(r.body.app.median, 0), fmt(r.body.bare.median, 0), ratioText(r.body.ratio), '≤ 1.00']);
    out.push(['  from its arrival in the program to the answer (ms)', fmt(r.body.app.nativeMs), fmt(r.body.bare.nativeMs), ratioText(r.body.app.nativeMs / r.body.bare.nativeMs), '']);
    out.push(['  main-thread CPU per 20 MB body (ms)', fmt(r.body.app.mainThreadMs), fmt(r.body.bare.mainThreadMs), ratioText(r.body.app.mainThreadMs / r.body.bare.mainThreadMs), '']);
    out.push(['  longest main-loop stall during the body (ms)', fmt(r.body.app.stallMs), fmt(r.body.bare.stallMs), '', '']);
  }
  if (r.small) {
    out.push(['small command p50 / p99, stamped natively (ms)', `${fmt(r.small.app.p50, 3)} / ${fmt(r.small.app.p99, 3)}`,
      `${fmt(r.small.bare.p50, 3)} / ${fmt(r.small.bare.p99, 3)}`, `${ratioText(r.small.p50Ratio)} / ${ratioText(r.small.p99Ratio)}`, '']);
  }
  if (r.garbage) {
    out.push(['web-process growth per 10,000 small commands, until a full collection (bytes per call)', fmt(r.garbage.app.median, 0), fmt(r.garbage.bare.median, 0), ratioText(r.garbage.ratio), '≤ 1.00']);
  }
  if (r.api) {
    out.push(['`api` relay / direct libcurl, new connection each (ms per call)', fmt(r.api.relay.median, 2), fmt(r.api.direct.median, 2), ratioText(r.api.ratio), 'floor: direct + the channel\'s round trip']);
    out.push(['  of the relay\'s time, from the call\'s arrival in the program to its answer (ms)', fmt(r.api.relay.nativeMedian, 2), '', '', '']);
    out.push(['  CPU per call: the app\'s own process / the direct process (ms)', fmt(r.api.relay.cpuMs, 2), fmt(r.api.direct.cpuMs, 2), ratioText(r.api.relay.cpuMs / r.api.direct.cpuMs), '']);
    out.push(['  CPU per call of the app\'s web process (ms)', fmt(r.api.relay.webCpuMs, 2), '', '', '']);
    out.push(['  connections that resumed a TLS session', fmt(r.api.relay.resumed, 2), fmt(r.api.direct.resumed, 2), '', '']);
  }
  for (const l of [r.lists, r.longlist]) {
    if (!l) continue;
    const count = (l.count ?? 300).toLocaleString('en');
    out.push([`navigation → chat list painted, ${count} chats / 4 chats (ms)`, fmt(l.many.median), fmt(l.few.median), ratioText(l.ratio), '≤ 1.20']);
    if (l.manySecond) {
      out.push([`  "New chat" → the second frame, ${count} chats / 4 chats (ms)`, fmt(l.manySecond.median), fmt(l.fewSecond.median),
        ratioText(l.manySecond.median / l.fewSecond.median), '≤ 1.20']);
    }
    out.push([`opening a ${l.messages}-message chat: longest task on the page's thread, median / worst (ms; clicks over 50 ms)`,
      `${fmt(l.chat.median, 0)} / ${fmt(l.chat.worst, 0)} (${l.chat.over50} of ${l.chat.runs.length})`, '', '', '≤ 50']);
    if (l.chatMany) {
      out.push([`  the same with ${count} chats / with 4 chats: median / worst (ms)`, `${fmt(l.chatMany.median, 0)} / ${fmt(l.chatMany.worst, 0)}`,
        `${fmt(l.chatFew.median, 0)} / ${fmt(l.chatFew.worst, 0)}`, ratioText(l.chatMany.median / l.chatFew.median), '≤ 50']);
    }
    out.push([`opening a ${fmt(l.reportKiB)} KB report: longest task, median / worst (ms; clicks over 50 ms)`,
      `${fmt(l.report.median, 0)} / ${fmt(l.report.worst, 0)} (${l.report.over50} of ${l.report.runs.length})`, '', '', '≤ 50']);
  }
  if (r.idle) {
    const i = r.idle;
    out.push([`idle, signed in at home: CPU of the process tree per ${i.seconds} s (ms)`, fmt(i.app.cpuMs, 0), fmt(i.bare.cpuMs, 0), ratioText(i.cpuRatio), '≤ 2.00']);
    out.push(['  context switches per second, all threads of the tree', fmt(i.app.switchesPerS, 2), fmt(i.bare.switchesPerS, 2), ratioText(i.switchRatio), '≤ 2.00']);
    out.push(['  threads started during the window / page faults of the web process', `${fmt(i.app.newThreads, 0)} / ${fmt(i.app.webFaults, 0)}`,
      `${fmt(i.bare.newThreads, 0)} / ${fmt(i.bare.webFaults, 0)}`, '', '']);
  }
  if (r.hosting) {
    const h = r.hosting;
    const p = h.picture;
    out.push([`hosting ${h.cameras} network cameras (${p.width}×${p.height}, ${p.fps} fps, moving picture; ${h.workflowLabel}): CPU per camera, app tree less the idle app / ffmpeg remux + one decode (% of a core)`,
      fmt(h.app.perCamera, 2), fmt(h.floor.perCamera, 2), ratioText(h.ratio), '≤ 1.50']);
    out.push(['  per camera: web process / the app\'s own process / its ffmpeg / the rest of the tree (% of a core)',
      `${fmt(h.app.web, 2)} / ${fmt(h.app.ui, 2)} / ${fmt(h.app.ffmpeg, 2)} / ${fmt(h.app.rest, 2)}`, '', '', '']);
    out.push(['  of the floor per camera: the remux / the decode (% of a core)', '', `${fmt(h.floor.remux, 2)} / ${fmt(h.floor.decode, 2)}`, '', '']);
    out.push(['  the idle app without a camera, whole tree (% of a core) / frames sent per camera and minute', `${fmt(h.app.idle, 2)} / ${fmt(h.app.framesPerMinute, 1)}`, '', '', '']);
  }
  if (r.camerasup) {
    const u = r.camerasup;
    const up = (n) => u.counts[n]?.median;
    out.push(['launch → every hosted camera\'s first frame at the service, 8 cameras / 1 camera (s)', fmt(up(8) / 1000, 2), fmt(up(1) / 1000, 2), ratioText(u.ratio8), '≤ 1.50']);
    out.push(['  4 cameras / 1 camera (s)', fmt(up(4) / 1000, 2), fmt(up(1) / 1000, 2), ratioText(u.ratio4), '']);
    out.push(['  8 cameras: each camera\'s first frame after launch, median of the rounds (s)', (u.counts[8]?.each ?? []).map((x) => fmt(x / 1000, 1)).join(', '), '', '', '']);
  }
  if (r.media) {
    out.push(['ranged media reads through the handler / straight from storage (MiB/s)', fmt(r.media.handler.median, 0), fmt(r.media.direct.median, 0), ratioText(r.media.ratio), 'floor: the copy into the pipe']);
  }
  return out;
}

function markdownTable(results) {
  let head = `Run of ${results.date}, ${results.runs} rounds, ${results.machine.cores} cores, load average ${results.machine.loadStart.join(' ')} at the start and ${results.machine.loadEnd.join(' ')} at the end.`;
  // Older results name one source as an object.
  for (const k of [results.kept ?? []].flat()) head += ` The rows ${k.rows.join(', ')} are those of \`${k.file}\` (run of ${k.date}).`;
  const lines = ['| figure | app | bare window | ratio | target |', '|---|---|---|---|---|'];
  for (const row of tableRows(results)) lines.push(`| ${row.join(' | ')} |`);
  return `${head}\n\n${lines.join('\n')}\n`;
}

function printTable(results) {
  for (const row of tableRows(results)) console.log(`${row[0].padEnd(96)} ${row[1].padStart(16)} ${row[2].padStart(16)} ${row[3].padStart(12)}  ${row[4]}`);
}

function rewriteDocs(results, file) {
  const docs = join(root, 'docs/benchmarks.md');
  const text = readFileSync(docs, 'utf8');
  const begin = '<!-- bench table: generated by bench/run.mjs --docs -->';
  const end = '<!-- end of bench table -->';
  const a = text.indexOf(begin);
  const b = text.indexOf(end);
  if (a < 0 || b < a) throw new Error('docs/benchmarks.md has no benchmark table markers');
  const source = `From \`${file}\`.`;
  writeFileSync(docs, `${text.slice(0, a + begin.length)}\n${markdownTable(results)}\n${source}\n${text.slice(b)}`);
}

if (option('table')) {
  const file = option('table');
  const results = JSON.parse(readFileSync(file, 'utf8'));
  printTable(results);
  if (writeDocs) rewriteDocs(results, file);
  process.exit(0);
}

// --- The measures ----------------------------------------------------------------------------

const { appPids, freshHome, startApp, startStandin, useStandinBrowser, waitFor } = await import('../tests/app-tests/lib/harness.mjs');
const { startCamera } = await import('../tests/app-tests/lib/rtsp_camera.mjs');

const results = {
  date: new Date().toISOString().slice(0, 16).replace('T', ' '),
  runs,
  machine: { cores: cpus().length, loadStart: load(), loadEnd: null },
  // Which sources the measured build is of (a run may measure another worktree's build).
  build: { dir: build, commit: (() => {
    try {
      return execFileSync('git', ['-C', fromCache('CMAKE_HOME_DIRECTORY'), 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim();
    } catch {
      return null;
    }
  })() },
  rows: {},
};
console.log(`load average at the start: ${results.machine.loadStart.join(' ')}`);

// Launch: from starting the program to its first frame with content on the X screen, the page
// warm (each program has started once before with the same home); then the memory of its
// process tree after 5 s of idling, with nothing else of ours running.
async function launchRow() {
  const homes = Object.fromEntries(programs.map((p) => [p.key, freshHome()]));
  const once = (program, idle) => {
    const args = idle ? ['--idle', '5', '--', program.binary] : ['--', program.binary];
    const out = execFileSync(firstFrame, args, { env: homes[program.key].env, encoding: 'utf8', timeout: 60000 });
    return JSON.parse(out.trim().split('\n').pop());
  };
  for (const p of programs) once(p, false);
  const seen = { app: [], bare: [] };
  let others = 0;
  for (let r = 0; r < runs; r++) {
    for (const p of inTurn(r)) {
      others = Math.max(others, otherWebProcesses());
      seen[p.key].push(once(p, true));
      await sleep(300);
    }
  }
  for (const home of Object.values(homes)) home.cleanup();
  const summary = (list) => ({
    median: median(list.map((x) => x.first_frame_ms)),
    runs: list.map((x) => x.first_frame_ms),
    pssMiB: round(median(list.map((x) => x.pss_kib.total)) / 1024, 1),
    webMiB: round(median(list.map((x) => x.pss_kib.WebKitWebProces ?? 0)) / 1024, 1),
    byProcessMiB: Object.fromEntries(Object.keys(list[0].pss_kib).map((k) => [k, round(median(list.map((x) => x.pss_kib[k] ?? 0)) / 1024, 1)])),
  });
  const app = summary(seen.app);
  const bare = summary(seen.bare);
  results.rows.launch = { app, bare, ratio: round(app.median / bare.median), pssRatio: round(app.pssMiB / bare.pssMiB), otherWebProcesses: others };
}

// The two programs driven through WebDriver, each with the native stamps preloaded.
async function startDriven(program, home = freshHome()) {
  home.env.LD_PRELOAD = stampsLibrary;
  home.env.BENCH_IPC_STAMPS = join(home.root, 'stamps');
  const session = await startApp({ home, binary: program.binary });
  const ui = await waitFor(`${program.key} running`, () => appPids(home, program.binary)[0]);
  await waitFor(`${program.key} page`, () => session.exec('return document.readyState === "complete"'));
  return { ...program, session, ui, stamps: new Stamps(home.env.BENCH_IPC_STAMPS) };
}

// One small command, sequentially `n` times, in the page: the app through its interface, the
// bare window with a plain request to its handler.
const smallCalls = {
  app: `const done = arguments[arguments.length - 1];
    (async () => { for (let i = 0; i < arguments[0]; i++) await window.__VELMORA__.invoke('status'); done(true); })()
      .catch((e) => done(String(e)));`,
  bare: `const done = arguments[arguments.length - 1];
    (async () => { for (let i = 0; i < arguments[0]; i++) {
      const r = await fetch('ipc://localhost/status', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
      await r.text(); } done(true); })().catch((e) => done(String(e)));`,
};
const bigBody = {
  app: `const done = arguments[arguments.length - 1];
    window.__body ??= new Uint8Array(20 * 1024 * 1024).map((_, i) => i & 255);
    const t = performance.now();
    window.__VELMORA__.invoke('status', window.__body).then(() => done(performance.now() - t), (e) => done(String(e)));`,
  bare: `const done = arguments[arguments.length - 1];
    window.__body ??= new Uint8Array(20 * 1024 * 1024).map((_, i) => i & 255);
    const t = performance.now();
    fetch('ipc://localhost/status', { method: 'POST', headers: { 'content-type': 'application/octet-stream' }, body: window.__body })
      .then((r) => r.text()).then(() => done(performance.now() - t), (e) => done(String(e)));`,
};

async function call(driven, script, ...args) {
  const out = await driven.session.execAsync(script, ...args);
  if (typeof out === 'string') throw new Error(`${driven.key}: ${out}`);
  return out;
}

async function drivenRows() {
  const driven = [];
  for (const p of programs) driven.push(await startDriven(p));
  const turn = (r) => (r % 2 ? [...driven].reverse() : driven);
  try {
    for (const d of driven) await call(d, smallCalls[d.key], 300);

    if (rows.has('small')) {
      const seen = { app: [], bare: [] };
      for (let r = 0; r < runs; r++) {
        for (const d of turn(r)) {
          const from = d.stamps.count();
          await call(d, smallCalls[d.key], 500);
          const trips = d.stamps.roundTrips(from);
          seen[d.key].push({ p50: percentile(trips, 50), p99: percentile(trips, 99) });
        }
      }
      const summary = (list) => ({
        p50: round(median(list.map((x) => x.p50)), 3),
        p99: round(median(list.map((x) => x.p99)), 3),
        runs: list.map((x) => [round(x.p50, 3), round(x.p99, 3)]),
      });
      const app = summary(seen.app);
      const bare = summary(seen.bare);
      results.rows.small = { app, bare, p50Ratio: round(app.p50 / bare.p50), p99Ratio: round(app.p99 / bare.p99), callsPerRound: 500 };
    }

    if (rows.has('body')) {
      const seen = { app: [], bare: [] };
      for (const d of driven) await call(d, bigBody[d.key]);
      // Three bodies per program and round, the round's figure their median: now and then
      // WebKit takes several times as long to hand a body over, in either program.
      const one = async (d) => {
        d.stamps.resetStall();
        const cpu = mainThreadCpuMs(d.ui);
        const from = d.stamps.count();
        const ms = await call(d, bigBody[d.key]);
        const stamps = d.stamps.since(from);
        const arrived = stamps.find((x) => x.kind === 1)?.ms;
        const answered = stamps.find((x) => x.kind === 2)?.ms;
        return { ms, nativeMs: answered - arrived, mainThreadMs: mainThreadCpuMs(d.ui) - cpu, stallMs: d.stamps.longestStallMs() };
      };
      for (let r = 0; r < runs; r++) {
        for (const d of turn(r)) {
          const three = [await one(d), await one(d), await one(d)];
          const mid = (key) => median(three.map((x) => x[key]));
          seen[d.key].push({ ms: mid('ms'), nativeMs: mid('nativeMs'), mainThreadMs: mid('mainThreadMs'), stallMs: mid('stallMs') });
        }
      }
      const summary = (list) => ({
        median: round(median(list.map((x) => x.ms)), 1),
        runs: list.map((x) => round(x.ms, 1)),
        nativeMs: round(median(list.map((x) => x.nativeMs)), 1),
        mainThreadMs: round(median(list.map((x) => x.mainThreadMs)), 1),
        stallMs: round(median(list.map((x) => x.stallMs)), 1),
      });
      const app = summary(seen.app);
      const bare = summary(seen.bare);
      results.rows.body = { app, bare, ratio: round(app.median / bare.median) };
    }

    if (rows.has('garbage')) {
      // A full collection first (SIGUSR2, see ipc_stamps.cpp), then 10,000 calls; what the web
      // process has grown by is what the calls left for the next full collection.
      const seen = { app: [], bare: [] };
      for (let r = 0; r < runs; r++) {
        for (const d of turn(r)) {
          const web = webProcessOf(d.ui);
          process.kill(d.ui, 'SIGUSR2');
          await sleep(1500);
          const before = statusKiB(web, 'RssAnon');
          for (let i = 0; i < 10; i++) await call(d, smallCalls[d.key], 1000);
          seen[d.key].push(((statusKiB(web, 'RssAnon') - before) * 1024) / 10000);
        }
      }
      const app = { median: round(median(seen.app), 0), runs: seen.app.map((x) => round(x, 0)) };
      const bare = { median: round(median(seen.bare), 0), runs: seen.bare.map((x) => round(x, 0)) };
      results.rows.garbage = { app, bare, ratio: round(app.median / Math.max(1, bare.median)) };
    }
  } finally {
    for (const d of driven) await d.session.close();
  }
}

// The `api` relay from the signed-in page to the stand-in, against the same GET made straight
// with libcurl on a new connection (and a full handshake) each time.
async function apiRow() {
  const path = '/api/dashboard-chats';
  const standin = await startStandin();
  const home = freshHome();
  useStandinBrowser(home, standin);
  let d;
  try {
    d = await startDriven(programs[0], home);
    await waitFor('the sign-in screen', async () => (await d.session.bodyText()).includes('Sign in with Velmora'));
    await d.session.clickButton('Sign in with Velmora');
    await waitFor('the signed-in layout', async () => (await d.session.bodyText()).includes('demo@velmora.localhost'), 30000);
    const token = JSON.parse(readFileSync(join(home.dataDir, 'session.json'), 'utf8')).token;
    for (let i = 0; i < 12; i++) await standin.call('POST', path, { title: `Site ${i + 1} walkthrough` }, token);
    const relayCalls = `const done = arguments[arguments.length - 1];
      (async () => { for (let i = 0; i < arguments[1]; i++) {
        const reply = await window.__VELMORA__.invoke('api', { method: 'GET', path: arguments[0] });
        if (reply.status !== 200) throw new Error('status ' + reply.status); } done(true); })().catch((e) => done(String(e)));`;
    // Each request's time (ms), and the CPU time per request of the whole process (ms).
    const direct = (n) => {
      const [times, cpu] = execFileSync(join(build, 'bench/api_direct'), [standin.origin + path, standin.ca, token, String(n)], { encoding: 'utf8' }).trim().split('\n');
      return { ms: JSON.parse(times).map((us) => us / 1000), cpuMs: Number(cpu) / 1000 / n };
    };
    await call(d, relayCalls, path, 20);
    direct(20);
    const seen = { relay: [], native: [], cpu: [], webCpu: [], threads: {}, direct: [], directCpu: [] };
    const web = webProcessOf(d.ui);
    const calls = 100;
    for (let r = 0; r < runs; r++) {
      const relayTurn = async () => {
        const from = d.stamps.count();
        const cpu = [processCpuMs(d.ui), processCpuMs(web)];
        const threads = threadCpuMs(d.ui);
        await call(d, relayCalls, path, calls + 1);
        for (const [name, ms] of Object.entries(threadCpuMs(d.ui)))
          seen.threads[name] = (seen.threads[name] ?? 0) + (ms - (threads[name] ?? 0)) / (calls + 1) / runs;
        seen.cpu.push((processCpuMs(d.ui) - cpu[0]) / (calls + 1));
        seen.webCpu.push((processCpuMs(web) - cpu[1]) / (calls + 1));
        seen.relay.push(median(d.stamps.roundTrips(from)));
        seen.native.push(median(d.stamps.handling(from)));
      };
      const directTurn = async () => {
        const out = direct(calls);
        seen.direct.push(median(out.ms));
        seen.directCpu.push(out.cpuMs);
      };
      if (r % 2) {
        await directTurn();
        await relayTurn();
      } else {
        await relayTurn();
        await directTurn();
      }
    }
    const relay = {
      median: round(median(seen.relay), 3),
      runs: seen.relay.map((x) => round(x, 3)),
      nativeMedian: round(median(seen.native), 3),
      cpuMs: round(median(seen.cpu), 3),
      webCpuMs: round(median(seen.webCpu), 3),
      // The app's CPU per call by thread name, averaged over the rounds.
      cpuMsByThread: Object.fromEntries(Object.entries(seen.threads).filter(([, ms]) => ms > 0).map(([k, ms]) => [k, round(ms, 3)])),
    };
    const directSummary = { median: round(median(seen.direct), 3), runs: seen.direct.map((x) => round(x, 3)), cpuMs: round(median(seen.directCpu), 3) };
    // Which connections resumed a TLS session, as the stand-in saw them (the direct calls carry
    // curl's own user agent).
    const seenByStandin = (await standin.requests()).filter((q) => q.path === path && q.method === 'GET');
    const resumedShare = (list) => round(list.filter((q) => q.connection?.resumed).length / Math.max(1, list.length));
    relay.resumed = resumedShare(seenByStandin.filter((q) => q.headers['user-agent']?.startsWith('VelmoraDesktop/0')));
    directSummary.resumed = resumedShare(seenByStandin.filter((q) => q.headers['user-agent'] === 'VelmoraDesktop/bench'));
    results.rows.api = { relay, direct: directSummary, ratio: round(relay.median / directSummary.median), callsPerRound: calls };
  } finally {
    await d?.session.close();
    standin.stop();
  }
}

// Ranged reads through the media handler against straight from storage (media_bench, which
// alternates the two itself), one round per run.
function mediaRow() {
  const out = execFileSync(join(build, 'bench/media_bench'), [String(runs), '--json'], { encoding: 'utf8', maxBuffer: 1 << 24 });
  const data = JSON.parse(out.trim().split('\n').pop());
  const handler = data.rounds.map((x) => x.handler_mib_s);
  const direct = data.rounds.map((x) => x.direct_mib_s);
  results.rows.media = {
    handler: { median: round(median(handler), 1), runs: handler.map((x) => round(x, 1)) },
    direct: { median: round(median(direct), 1), runs: direct.map((x) => round(x, 1)) },
    ratio: round(median(data.rounds.map((x) => x.handler_mib_s / x.direct_mib_s))),
    rssKiB: data.rss_kib,
  };
}

// Big lists, in the signed-in app under WebDriver: navigation (Alerts, then back home) with 300
// (the longlist row: 3,000) chats against 4, each round a reload of the page with the other
// count, to the first and the second frame after the click; and, with a 10 ms
// timer running in the page (WebKit reports no long tasks), the longest gap between its ticks
// while a chat of 40 messages opens and then its report (6.6 KB of Markdown).
const REPORT = (() => {
  const parts = ['# Site walkthrough: loading bay, weekday mornings', ''];
  for (let s = 1; parts.join('\n').length < 6400; s++) {
    parts.push(`## ${s}. Section ${s}`, '', `Vehicles came and went between **07:${String(10 + s).padStart(2, '0')}** and 08:40; the gate stayed open for *most* of it. See [the clip](velmora://clip/${s}).`, '');
    parts.push('- a van reversed to door 2', '- two people carried boxes from the van', '- the forklift crossed the yard twice', '');
    parts.push('| time | camera | what |', '|---|---|---|', `| 07:${10 + s} | Bay ${s} | arrival |`, `| 07:${20 + s} | Gate | departure |`, '');
  }
  parts.push('Last line of the report.');
  return parts.join('\n');
})();

function longChat() {
  const messages = [];
  const sentence = 'The forklift crosses the yard while a van waits by the second door, and two people carry boxes inside. ';
  for (let seq = 1; seq <= 39; seq++) {
    messages.push(seq % 2
      ? { seq, role: 'user', content: { type: 'text', text: `Question ${seq}: what happened near the loading bay around 07:${10 + (seq % 50)}?` } }
      : { seq, role: 'assistant', content: { type: 'answer', text: sentence.repeat(3 + (seq % 4)) + `End of answer ${seq}.` } });
  }
  messages.push({ seq: 40, role: 'assistant', content: { type: 'report', videoId: 'vid_bench', title: 'Bench report', content: REPORT } });
  return messages;
}

const pageProbe = `
  if (!window.__probe) {
    window.__probe = { last: performance.now(), worst: 0 };
    const tick = () => { const now = performance.now(); const p = window.__probe;
      p.worst = Math.max(p.worst, now - p.last); p.last = now; setTimeout(tick, 10); };
    setTimeout(tick, 10);
  }`;
// Clicks the sidebar's link with the given text; answers the times to the first and the second
// frame after it.
const navigateOnce = `const done = arguments[arguments.length - 1];
  const link = [...document.querySelectorAll('nav[aria-label="Sidebar"] a')].find((a) => a.textContent.trim() === arguments[0]);
  if (!link) return done('no link ' + arguments[0]);
  const t = performance.now();
  link.click();
  requestAnimationFrame(() => setTimeout(() => {
    const first = performance.now() - t;
    requestAnimationFrame(() => setTimeout(() => done([first, performance.now() - t]), 0));
  }, 0));`;
// Clicks `selector`, waits until `until` is in the main area's text (or the report's), then
// another 400 ms; answers the longest gap of the 10 ms timer minus its 10 ms.
const openAndProbe = `const done = arguments[arguments.length - 1];
  ${pageProbe}
  const [selector, until] = arguments;
  const target = [...document.querySelectorAll(selector.css)].find((e) => !selector.text || e.textContent.includes(selector.text));
  if (!target) return done('nothing matches ' + JSON.stringify(selector));
  window.__probe.worst = 0; window.__probe.last = performance.now();
  target.click();
  const t = performance.now();
  const wait = () => {
    if (document.body.textContent.includes(until)) return setTimeout(() => done(Math.max(0, window.__probe.worst - 10)), 400);
    if (performance.now() - t > 10000) return done('never saw ' + until);
    setTimeout(wait, 20);
  };
  wait();`;

// Runs `call` for each of `items`, `width` at a time; answers the results in order.
async function inBatches(items, call, width = 50) {
  const out = [];
  for (let i = 0; i < items.length; i += width) out.push(...(await Promise.all(items.slice(i, i + width).map(call))));
  return out;
}

async function listsRow(manyCount = 300, key = 'lists') {
  const standin = await startStandin();
  const home = freshHome();
  let session;
  try {
    const token = await standin.token();
    mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify({ token, expires_at: Math.floor(Date.now() / 1000) + 3600, user_id: 'usr_demo_0001' }), { mode: 0o600 });
    const make = async (title) => (await standin.call('POST', '/api/dashboard-chats', { title }, token)).json.chat.id;
    const few = [];
    for (let i = 1; i <= 3; i++) few.push(await make(`Site ${i} walkthrough`));
    const long = await make('Loading bay mornings');
    const messages = longChat();
    await standin.call('PUT', `/api/dashboard-chats/${long}/messages`, { messages }, token);
    let extra = [];
    const setCount = async (n) => {
      if (n > 4 && !extra.length) {
        extra = await inBatches(Array.from({ length: n - 4 }, (_, i) => `Older chat ${i + 1}`), make);
        // The long chat newest again, so it is among the rows drawn at the top of the list.
        await standin.call('PUT', `/api/dashboard-chats/${long}/messages`, { messages: messages.slice(-1) }, token);
      }
      if (n === 4) {
        await inBatches(extra, (id) => standin.call('DELETE', `/api/dashboard-chats/${id}`, undefined, token));
        extra = [];
      }
      // The list comes with the account: a fresh page reads it. The sidebar draws only the rows in
      // view, each telling the list's length (a build that draws every row tells none).
      await session.exec('location.reload()');
      await waitFor(`${n} chats listed`, () => session.exec(`const rows = document.querySelectorAll('ul[aria-label="Chats"] > li');
        return Number(rows[0]?.getAttribute('aria-setsize') ?? rows.length);`).then((c) => c === n).catch(() => false), 30000);
      await sleep(1500);
    };
    session = await startApp({ home, binary: appBinary });
    await waitFor('the signed-in page', async () => (await session.bodyText().catch(() => '')).includes('demo@velmora.localhost'), 30000);
    const seen = { few: [], many: [], fewSecond: [], manySecond: [], chat: [], report: [], chatFew: [], chatMany: [] };
    const exec = async (script, ...args) => {
      const out = await session.execAsync(script, ...args);
      if (typeof out === 'string') throw new Error(out);
      return out;
    };
    for (let r = 0; r < runs; r++) {
      for (const [size, n] of r % 2 ? [['many', manyCount], ['few', 4]] : [['few', 4], ['many', manyCount]]) {
        await setCount(n);
        const times = [];
        const second = [];
        for (let i = 0; i < 6; i++) {
          times.push((await exec(navigateOnce, 'Alerts'))[0]);
          await sleep(250);
          const [first, next] = await exec(navigateOnce, 'New chat');
          times.push(first);
          second.push(next);
          await sleep(250);
        }
        seen[size].push(median(times.slice(2)));
        seen[`${size}Second`].push(median(second.slice(1)));
        // The long chat and its report, from home, three times (the first with the page fresh).
        for (let i = 0; i < 3; i++) {
          seen.chat.push(await exec(openAndProbe, { css: `li[data-chat-id="${long}"] a` }, 'End of answer 38.'));
          seen[size === 'many' ? 'chatMany' : 'chatFew'].push(seen.chat.at(-1));
          seen.report.push(await exec(openAndProbe, { css: 'main button', text: 'Open the full report' }, 'Last line of the report.'));
          await exec(navigateOnce, 'New chat');
          await sleep(500);
        }
      }
    }
    const summary = (list) => ({ median: round(median(list), 1), runs: list.map((x) => round(x, 1)) });
    const pauses = (list) => ({ ...summary(list), worst: round(Math.max(...list), 1), over50: list.filter((x) => x > 50).length });
    const many = summary(seen.many);
    const fewS = summary(seen.few);
    results.rows[key] = {
      count: manyCount,
      many,
      few: fewS,
      ratio: round(many.median / fewS.median),
      manySecond: summary(seen.manySecond),
      fewSecond: summary(seen.fewSecond),
      chatMany: pauses(seen.chatMany),
      chatFew: pauses(seen.chatFew),
      messages: messages.length,
      reportKiB: round(Buffer.byteLength(REPORT) / 1000, 1),
      chat: pauses(seen.chat),
      report: pauses(seen.report),
    };
  } finally {
    await session?.close();
    home.cleanup();
    await standin.stop();
  }
}

// Idle: the signed-in app at home (no WebDriver, nothing preloaded) against the bare window, in
// turn; after settling, the run time of every thread of the tree (the scheduler's own count, in
// nanoseconds) and its context switches over the window. Threads are sampled four times a
// second, so one that ends inside the window counts up to its last sample; the process's own
// CPU clock (10 ms ticks, ended threads included) is kept beside it as a check.
function treeSample(rootPid) {
  const out = { ticksMs: 0, ticksByProcess: {}, threads: new Map(), faults: {} };
  for (const pid of processTree(rootPid)) {
    try {
      const name = comm(pid);
      const ticks = processCpuMs(pid);
      out.ticksMs += ticks;
      out.ticksByProcess[name] = (out.ticksByProcess[name] ?? 0) + ticks;
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      out.faults[name] = (out.faults[name] ?? 0) + Number(fields[7]) + Number(fields[5]);
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        try {
          const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
          const [runNs, , timesRun] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').trim().split(' ').map(Number);
          const n = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(status)[1]);
          out.threads.set(`${pid}/${tid}`, {
            process: name,
            // The main thread apart from the threads that kept the process's name.
            name: `${name}: ${/^Name:\s+(.*)$/m.exec(status)[1]}${tid === String(pid) ? ' (main)' : ''}`,
            switches: n('voluntary_ctxt_switches') + n('nonvoluntary_ctxt_switches'),
            runs: timesRun,
            cpuMs: runNs / 1e6,
          });
        } catch {}
      }
    } catch {}
  }
  return out;
}

async function idleWindow(program, standin, seconds) {
  const home = freshHome();
  if (program.key === 'app') {
    mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify({ token: await standin.token(), expires_at: Math.floor(Date.now() / 1000) + 3600, user_id: 'usr_demo_0001' }), { mode: 0o600 });
  }
  const child = spawn(program.binary, [], { env: home.env, stdio: 'ignore' });
  try {
    await sleep(idleSettle * 1000);
    const first = treeSample(child.pid);
    const last = new Map(first.threads);
    const born = new Set();
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      await sleep(Math.min(250, Math.max(0, end - Date.now())));
      for (const [tid, t] of treeSample(child.pid).threads) {
        last.set(tid, t);
        if (!first.threads.has(tid)) born.add(tid);
      }
    }
    const final = treeSample(child.pid);
    for (const [tid, t] of final.threads) last.set(tid, t);
    // Where it goes, by process and thread name (threads started in the window marked "new").
    let cpuMs = 0;
    let switches = 0;
    let runs = 0;
    const cpuByProcess = {};
    const byThread = {};
    const cpuMsByThread = {};
    for (const [tid, t] of last) {
      const before = first.threads.get(tid) ?? { switches: 0, runs: 0, cpuMs: 0 };
      const d = { switches: t.switches - before.switches, runs: t.runs - before.runs, cpuMs: t.cpuMs - before.cpuMs };
      cpuMs += d.cpuMs;
      switches += d.switches;
      runs += d.runs;
      cpuByProcess[t.process] = round((cpuByProcess[t.process] ?? 0) + d.cpuMs, 1);
      const key = `${t.name}${born.has(tid) ? ' (new)' : ''}`;
      if (d.switches) byThread[key] = (byThread[key] ?? 0) + d.switches;
      if (d.cpuMs >= 0.05) cpuMsByThread[key] = round((cpuMsByThread[key] ?? 0) + d.cpuMs, 1);
    }
    const webFaults = (final.faults.WebKitWebProces ?? 0) - (first.faults.WebKitWebProces ?? 0);
    const ticksByProcess = Object.fromEntries(Object.entries(final.ticksByProcess).map(([k, ms]) => [k, ms - (first.ticksByProcess[k] ?? 0)]));
    return {
      seconds, cpuMs: round(cpuMs, 1), ticksMs: final.ticksMs - first.ticksMs, cpuByProcess, ticksByProcess, switches, runs,
      switchesPerS: round(switches / seconds, 2), newThreads: born.size, webFaults, byThread, cpuMsByThread,
    };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    home.cleanup();
  }
}

// The window (--idle-seconds, 5 min by default) is cut into --idle-rounds pieces that the two
// programs take in turn, each from a fresh start; the figures are the sums over the pieces.
async function idleRow() {
  const standin = await startStandin();
  try {
    const seen = { app: [], bare: [] };
    const rounds = Math.max(1, Number(option('idle-rounds', 2)));
    for (let r = 0; r < rounds; r++) for (const p of inTurn(r)) seen[p.key].push(await idleWindow(p, standin, idleSeconds / rounds));
    const sum = (list, key) => list.reduce((a, x) => a + x[key], 0);
    const summary = (list) => ({
      cpuMs: round(sum(list, 'cpuMs'), 0),
      ticksMs: sum(list, 'ticksMs'),
      switchesPerS: round(sum(list, 'switches') / idleSeconds, 2),
      runsPerS: round(sum(list, 'runs') / idleSeconds, 2),
      newThreads: sum(list, 'newThreads'),
      webFaults: sum(list, 'webFaults'),
      runs: list,
    });
    const app = summary(seen.app);
    const bare = summary(seen.bare);
    results.rows.idle = { seconds: idleSeconds, settleSeconds: idleSettle, clock: 'schedstat', app, bare, cpuRatio: round(app.cpuMs / Math.max(1, bare.cpuMs)), switchRatio: round(app.switchesPerS / Math.max(0.01, bare.switchesPerS)) };
  } finally {
    await standin.stop();
  }
}

// Hosting network cameras: the signed-in app at home (the cameras page not open) hosting N
// network cameras, each a local RTSP camera of its own (a moving picture, H.264 as a camera
// sends it), against the floor: per camera, the remux the app has ffmpeg run plus one decode of
// the same stream. The app's figure is its whole tree (its own process, its web processes, its
// ffmpeg children) less the same app with no camera to host, so it is per camera. Each round
// runs the three windows in turn; a window starts once every camera was watched and sent its
// first frame (or the floor's playlists exist) and lasts --hosting-seconds. The RTSP cameras are
// children of this script, outside every measured tree.
// A camera's sub-stream: 640×360, 25 fps, a keyframe every second, 512 kbit/s, the bars scrolling.
const HOSTING_PICTURE = { width: 640, height: 360, fps: 25, pattern: 'smpte', scroll: 2, bitrate: 512000 };
// Motion-gated, so each camera's picture is probed twice a second as well, and the picture
// moves, so a frame goes out every 4 s.
const HOSTING_WORKFLOW = { workflow: 'intrusion', config: { intervalSec: 4 }, label: 'Intrusion, motion-gated, a frame every 4 s' };
const HOSTING_HOST = 'desktop-bench-host';

// The remux the app runs per camera (src/rtsp/rtsp.cpp: the input list and ffmpeg's arguments).
function remuxArguments(url, dir) {
  const list = join(dir, 'input.ffconcat');
  writeFileSync(list, `ffconcat version 1.0\nfile '${url}'\noption rtsp_transport tcp\noption timeout 8000000\n`, { mode: 0o600 });
  return ['-protocol_whitelist', 'file,tcp,tls,udp,rtp,rtsp,rtsps', '-f', 'concat', '-safe', '0', '-i', list, '-an', '-c:v', 'copy',
    '-f', 'hls', '-hls_time', '1', '-hls_list_size', '6', '-hls_flags', 'delete_segments+append_list+independent_segments',
    '-hls_allow_cache', '0', join(dir, 'stream.m3u8')];
}

// The CPU time of every thread of a changing set of processes over a window: the scheduler's
// own count of each thread (ns), sampled each second, so a thread that ends inside the window
// counts up to its last sample and one that starts counts from zero. Beside it the kernel's
// total per process (utime + stime: it keeps ended threads, in 10 ms steps), as a check.
class CpuWindow {
  constructor(pids) {
    this.pids = pids;
    this.first = new Map();
    this.last = new Map();
    this.names = new Map();
    this.ticksFirst = new Map();
    this.ticksLast = new Map();
    this.sample(true);
  }
  sample(initial = false) {
    for (const pid of this.pids()) {
      try {
        const name = comm(pid);
        const ticks = processCpuMs(pid);
        this.names.set(pid, name);
        if (initial) this.ticksFirst.set(pid, ticks);
        this.ticksLast.set(pid, ticks);
        for (const tid of readdirSync(`/proc/${pid}/task`)) {
          try {
            const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
            if (initial) this.first.set(`${pid}/${tid}`, ns);
            this.last.set(`${pid}/${tid}`, ns);
          } catch {}
        }
      } catch {}
    }
  }
  // { ms, byProcess: { name: ms }, ticksMs }
  result() {
    const byProcess = {};
    let ms = 0;
    for (const [key, ns] of this.last) {
      const d = (ns - (this.first.get(key) ?? 0)) / 1e6;
      const name = this.names.get(Number(key.split('/')[0]));
      byProcess[name] = (byProcess[name] ?? 0) + d;
      ms += d;
    }
    let ticksMs = 0;
    for (const [pid, t] of this.ticksLast) ticksMs += t - (this.ticksFirst.get(pid) ?? 0);
    return { ms, byProcess, ticksMs };
  }
}

async function sampleFor(cpu, seconds) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await sleep(Math.min(1000, Math.max(0, end - Date.now())));
    cpu.sample();
  }
}

async function endProcess(child, others = []) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await ended;
    clearTimeout(timer);
  }
  // Children that outlived it (the app's ffmpeg ends with the app; this is a safeguard).
  for (const pid of others) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

// A camera of the account that the host `hostId` runs; answers its id.
async function hostedCamera(standin, token, name, hostId) {
  const made = await standin.call('POST', '/api/cameras', {
    name, workflow: HOSTING_WORKFLOW.workflow, config: HOSTING_WORKFLOW.config, zone: null, discordWebhookUrl: null,
    notifyDesktop: false, hostId, hostName: 'Velmora for Linux', deviceLabel: 'Network camera',
  }, token);
  if (made.status !== 200) throw new Error(`camera not created: ${made.status}`);
  return made.json.camera.id;
}

// A home signed in to the demo account whose host id is `hostId` and which keeps the cameras'
// addresses `saved` ({cameraId: url}): the page keeps both in its local storage, written once
// through WebDriver. The home joins `homes`, to be cleaned up.
async function hostHome(token, hostId, saved, homes) {
  const home = freshHome();
  homes.push(home);
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify({ token, expires_at: Math.floor(Date.now() / 1000) + 24 * 3600, user_id: 'usr_demo_0001' }), { mode: 0o600 });
  const session = await startApp({ home, binary: appBinary });
  try {
    await waitFor('the signed-in page', () => session.exec("return document.readyState === 'complete' && !!document.querySelector('nav, aside')"), 30000);
    await session.exec(`localStorage.setItem('velmora-host-id', arguments[0]);
      localStorage.setItem('velmora-camera-addresses', JSON.stringify(arguments[1]));`, hostId, saved);
  } finally {
    await session.close({ keepHome: true });
  }
  await sleep(1000);
  return home;
}

async function hostingRow() {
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
        const cpu = new CpuWindow(tree);
        await sampleFor(cpu, hostingSeconds);
        const out = cpu.result();
        const to = Date.now();
        const frames = (await framesSince(from)).filter((f) => f.at <= to);
        return { ...out, frames: frames.length, ffmpeg: seenFfmpeg.size, ffmpegCommands: [...ffmpegCommands], settleMs: from - started };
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
        const windows = children.map((c) => ({ kind: c.kind, window: new CpuWindow(() => [c.child.pid]) }));
        const end = Date.now() + hostingSeconds * 1000;
        while (Date.now() < end) {
          await sleep(Math.min(1000, Math.max(0, end - Date.now())));
          for (const w of windows) w.window.sample();
        }
        const byKind = { remux: 0, decode: 0 };
        let ticksMs = 0;
        for (const w of windows) {
          const r = w.window.result();
          byKind[w.kind] += r.ms;
          ticksMs += r.ticksMs;
        }
        return { ms: byKind.remux + byKind.decode, byKind, ticksMs };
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

// Cameras coming up: from launching the signed-in app that hosts 1, 4 or 8 network cameras (each
// count a home of its own, with a host id of its own) to the first frame of each camera at the
// service, by the stand-in's clock; every count a fresh start, the counts in turn round by round.
// The cameras are those of the hosting row; the app ends after each start.
const UP_COUNTS = [1, 4, 8];
async function camerasUpRow() {
  const standin = await startStandin();
  const cameras = [];
  const homes = [];
  try {
    for (let i = 0; i < Math.max(...UP_COUNTS); i++) cameras.push(await startCamera({ picture: HOSTING_PICTURE }));
    const token = await standin.token();
    const sets = [];
    for (const n of UP_COUNTS) {
      const hostId = `desktop-bench-up-${n}`;
      const addresses = {};
      for (let i = 0; i < n; i++) addresses[await hostedCamera(standin, token, `Gate ${i + 1} of ${n}`, hostId)] = cameras[i].url();
      sets.push({ n, ids: Object.keys(addresses), home: await hostHome(token, hostId, addresses, homes) });
    }
    const seen = Object.fromEntries(UP_COUNTS.map((n) => [n, []]));
    const rounds = Math.max(2, Math.min(runs, Number(option('up-rounds', 3))));
    for (let r = 0; r < rounds; r++) {
      for (const set of r % 2 ? [...sets].reverse() : sets) {
        const started = Date.now();
        const child = spawn(appBinary, [], { env: set.home.env, stdio: 'ignore' });
        const ffmpegs = new Set();
        try {
          let firsts = [];
          await waitFor(`the first frame of each of ${set.n} cameras`, async () => {
            for (const pid of processTree(child.pid)) {
              try {
                if (comm(pid) === 'ffmpeg') ffmpegs.add(pid);
              } catch {}
            }
            const frames = (await standin.call('GET', '/__standin/cameras')).json.frames;
            firsts = set.ids.map((id) => frames.find((f) => f.cameraId === id && f.at >= started)?.at);
            return firsts.every(Boolean);
          }, 120000, 100);
          seen[set.n].push(firsts.map((at) => at - started).sort((a, b) => a - b));
          console.log(`camerasup, round ${r + 1}: ${set.n} cameras, ${seen[set.n].at(-1).map((x) => round(x / 1000, 1)).join(' ')} s`);
        } finally {
          await endProcess(child, [...ffmpegs]);
        }
        await sleep(2000);
      }
    }
    // Per count: the last camera's time, and each camera's in order of arrival (medians).
    const counts = Object.fromEntries(UP_COUNTS.map((n) => [n, {
      median: round(median(seen[n].map((x) => x.at(-1))), 0),
      each: Array.from({ length: n }, (_, i) => round(median(seen[n].map((x) => x[i])), 0)),
      runs: seen[n].map((x) => round(x.at(-1), 0)),
    }]));
    results.rows.camerasup = {
      picture: HOSTING_PICTURE,
      workflow: HOSTING_WORKFLOW.workflow,
      counts,
      ratio4: round(counts[4].median / counts[1].median),
      ratio8: round(counts[8].median / counts[1].median),
    };
  } finally {
    for (const c of cameras) c.stop();
    for (const h of homes) h.cleanup();
    await standin.stop();
  }
}

for (const file of [appBinary, bareBinary, firstFrame, stampsLibrary]) if (!existsSync(file)) throw new Error(`${file} is missing: build ${build} first`);
if (rows.has('launch')) await launchRow();
if (rows.has('body') || rows.has('small') || rows.has('garbage')) await drivenRows();
if (rows.has('api')) await apiRow();
if (rows.has('media')) mediaRow();
if (rows.has('lists')) await listsRow();
if (rows.has('longlist')) await listsRow(3000, 'longlist');
if (rows.has('idle')) await idleRow();
if (rows.has('hosting')) await hostingRow();
if (rows.has('camerasup')) await camerasUpRow();
results.machine.loadEnd = load();
if (option('keep')) {
  const earlier = JSON.parse(readFileSync(option('keep'), 'utf8'));
  const kept = Object.keys(earlier.rows).filter((k) => !(k in results.rows));
  if (kept.length) {
    results.rows = { ...Object.fromEntries(kept.map((k) => [k, earlier.rows[k]])), ...results.rows };
    // Each kept row names the run that measured it, through any earlier keeping.
    const sources = new Map();
    for (const k of kept) {
      const from = (earlier.kept ?? []).find((x) => x.rows.includes(k)) ?? { file: option('keep'), date: earlier.date };
      const key = `${from.file}|${from.date}`;
      if (!sources.has(key)) sources.set(key, { file: from.file, date: from.date, rows: [] });
      sources.get(key).rows.push(k);
    }
    results.kept = [...sources.values()];
  }
}

const file = option('out', join(root, 'bench/results', `${results.date.replace(/[: ]/g, '-')}.json`));
mkdirSync(dirname(file), { recursive: true });
writeFileSync(file, `${JSON.stringify(results, null, 2)}\n`);
printTable(results);
console.log(`load average at the end: ${results.machine.loadEnd.join(' ')}`);
console.log(`results: ${file}`);
if (writeDocs) rewriteDocs(results, file.startsWith(root) ? file.slice(root.length + 1) : file);
