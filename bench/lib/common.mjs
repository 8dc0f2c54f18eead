// What every row of bench/run.mjs shares: the options, the programs, small statistics and the
// processes of a tree.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
export const build = resolve(option('build', join(root, 'build-test')));
export const runs = Number(option('runs', 8));
export const rows = new Set(option('rows', 'launch,body,small,garbage,api,media,lists,idle,hosting,camerasup,longlist').split(','));

// A setting of the test build, from its CMake cache.
export function fromCache(name) {
  const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1] ?? '';
}

// The stand-in the test build trusts, as the harness expects to find it.
export function useBuildStandin() {
  process.env.VELMORA_TEST_ORIGIN ??= fromCache('VELMORA_SERVICE_ORIGIN');
  process.env.VELMORA_TEST_CA ??= fromCache('VELMORA_TEST_CA');
}

// Which sources the measured build is of (a run may measure another worktree's build).
export function buildCommit() {
  try {
    return execFileSync('git', ['-C', fromCache('CMAKE_HOME_DIRECTORY'), 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim();
  } catch {
    return null;
  }
}

export const appBinary = join(build, 'src/velmora-desktop');
export const bareBinary = join(build, 'bench/bare_window');
export const firstFrame = join(build, 'bench/first_frame');
export const stampsLibrary = join(build, 'bench/libipc_stamps.so');
export const programs = [
  { key: 'app', binary: appBinary },
  { key: 'bare', binary: bareBinary },
];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const percentile = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
export const round = (x, digits = 2) => (Number.isFinite(x) ? +x.toFixed(digits) : null);
// Round by round, the programs take turns at going first.
export const inTurn = (r, list = programs) => (r % 2 ? [...list].reverse() : list);
export const load = () => loadavg().map((x) => +x.toFixed(2));

export function processTree(rootPid) {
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
export const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
export const statusKiB = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// The fields of /proc/<pid>/stat after the command name: [0] is the state, [7] minflt,
// [9] majflt, [11] utime, [12] stime.
export const statFields = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
// CPU time of a whole process so far, in milliseconds (all its threads, ended ones included).
export const processCpuMs = (pid) => {
  const fields = statFields(pid);
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};
export function webProcessOf(uiPid) {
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
export function otherWebProcesses(ours = []) {
  let n = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || ours.includes(Number(name))) continue;
    try {
      if (comm(Number(name)).startsWith('WebKitWebProces')) n++;
    } catch {}
  }
  return n;
}

// Ends a program started with spawn (SIGTERM, then SIGKILL after 10 s), then `others`.
export async function endProcess(child, others = []) {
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

// Leaves the demo account's session with `token` in `home`, as a sign-in does.
export function signIn(home, token, hours = 1) {
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  const session = { token, expires_at: Math.floor(Date.now() / 1000) + hours * 3600, user_id: 'usr_demo_0001' };
  writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify(session), { mode: 0o600 });
}
