// What the stress runs share about processes: busy loops beside the app, a process's resident
// memory, a seeded order of actions, finding and ending a stress run's app, and the stacks of
// its threads (gdb, also kept when a web content process crashes).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { waitFor } from './harness.mjs';

// One busy loop per core beside the app, at `niceness` (10 by default: between the app's lowest
// priority and everything else's, so that tests running beside this one are hardly slowed),
// until `stop()`; whatever ends this program ends them too.
export function busyMachine({ loops = availableParallelism(), niceness = 10 } = {}) {
  const children = Array.from({ length: loops }, () =>
    spawn('nice', ['-n', String(niceness), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  const stop = () => {
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  };
  process.once('exit', stop);
  return { stop };
}

// A process's resident memory in MB (null once it is gone).
export function residentMb(pid) {
  try {
    const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return kb ? Math.round(Number(kb[1]) / 102.4) / 10 : null;
  } catch {
    return null;
  }
}

// A small seeded generator, so a run's order of actions can be repeated.
export function random(seed) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 2 ** 32;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

// The app's own pid: WebKitWebDriver starts it, with the home's HOME.
// Ends an app of a stress run that may no longer answer: its WebDriver session (given 15 s at
// most), then its process, killed when it has not ended 15 s later.
export async function endApp(app, pid) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, 15000);
  });
  await Promise.race([app.close({ keepHome: true }), late])
    .catch(() => undefined)
    .finally(() => clearTimeout(timer));
  try {
    process.kill(pid, 'SIGTERM');
  } catch {}
  await waitFor('the app to end', () => !existsSync(`/proc/${pid}`), 15000).catch(() => {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  });
}

export function appPid(home) {
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('velmora-desktop')) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home.root}`)) return Number(name);
    } catch {
      // Gone, or not ours.
    }
  }
  return null;
}

// Every thread's stack of a process, as gdb shows them (best effort: text or the reason).
export function backtraces(pid) {
  try {
    return execFileSync('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'set pagination off',
      '-ex', 'thread apply all bt 40'], { encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    return `gdb failed: ${e.message}\n${e.stdout ?? ''}`;
  }
}

// Attaches gdb to a web content process until it ends; a fatal signal leaves every thread's
// stack in `file`.
export function watchCrashes(pid, file) {
  const child = spawn('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'set pagination off',
    '-ex', 'handle SIGUSR1 SIGUSR2 SIGPIPE SIGCHLD SIG32 SIG33 SIG34 SIG35 SIGPWR SIGXCPU nostop noprint pass',
    '-ex', 'continue', '-ex', 'info registers rip', '-ex', 'thread apply all bt 80'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  child.on('exit', () => {
    if (/received signal SIG(SEGV|ABRT|BUS|ILL|FPE)/.test(out)) writeFileSync(file, out);
  });
  return child;
}
