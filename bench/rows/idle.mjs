// Idle: the signed-in app at home (no WebDriver, nothing preloaded) against the bare window,
// and against the bare window making the app's service calls at home through its own handler
// (bare_window --calls), in turn; after settling, the run time of every thread of the tree and
// its context switches over the window, sampled four times a second (see lib/threads.mjs).
import { spawn } from 'node:child_process';
import { freshHome, startStandin } from '../../tests/app-tests/lib/harness.mjs';
import { appBinary, bareBinary, endProcess, inTurn, option, processTree, round, signIn, sleep } from '../lib/common.mjs';
import { ThreadSampler, sampleFor } from '../lib/threads.mjs';

const idleSeconds = Number(option('idle-seconds', 300));
const idleSettle = Number(option('idle-settle', 20));

const rounded = (byName) => Object.fromEntries(Object.entries(byName).map(([k, ms]) => [k, round(ms, 1)]));

// The service calls the stand-in received so far.
const serviceCalls = async (standin) => (await standin.requests()).filter((q) => q.path.startsWith('/api/')).length;

async function idleWindow(program, standin, seconds) {
  const home = freshHome();
  const token = await standin.token();
  if (program.key === 'app') signIn(home, token);
  const args = program.key === 'bareCalls' ? ['--calls', standin.origin, standin.ca, token] : [];
  const child = spawn(program.binary, args, { env: home.env, stdio: 'ignore' });
  try {
    await sleep(idleSettle * 1000);
    const callsBefore = await serviceCalls(standin);
    const sampler = new ThreadSampler(() => processTree(child.pid));
    await sampleFor(sampler, seconds, 250);
    const calls = (await serviceCalls(standin)) - callsBefore;
    const r = sampler.result();
    const cpuMsByThread = Object.fromEntries(Object.entries(r.cpuMsByThread).filter(([, ms]) => ms >= 0.05).map(([k, ms]) => [k, round(ms, 1)]));
    return {
      seconds, cpuMs: round(r.ms, 1), ticksMs: r.ticksMs, cpuByProcess: rounded(r.byProcess), ticksByProcess: r.ticksByProcess, switches: r.switches, runs: r.runs,
      switchesPerS: round(r.switches / seconds, 2), newThreads: r.newThreads, webFaults: r.faultsByProcess.WebKitWebProces ?? 0,
      byThread: r.switchesByThread, cpuMsByThread, calls,
    };
  } finally {
    await endProcess(child);
    home.cleanup();
  }
}

// The window (--idle-seconds, 5 min by default) is cut into --idle-rounds pieces that the
// programs take in turn, each from a fresh start; the figures are the sums over the pieces.
export async function idleRow(results) {
  const standin = await startStandin();
  try {
    const programs = [
      { key: 'app', binary: appBinary },
      { key: 'bare', binary: bareBinary },
      { key: 'bareCalls', binary: bareBinary },
    ];
    const seen = Object.fromEntries(programs.map((p) => [p.key, []]));
    const rounds = Math.max(1, Number(option('idle-rounds', 2)));
    for (let r = 0; r < rounds; r++) for (const p of inTurn(r, programs)) seen[p.key].push(await idleWindow(p, standin, idleSeconds / rounds));
    const sum = (list, key) => list.reduce((a, x) => a + x[key], 0);
    const summary = (list) => ({
      cpuMs: round(sum(list, 'cpuMs'), 0),
      ticksMs: sum(list, 'ticksMs'),
      switchesPerS: round(sum(list, 'switches') / idleSeconds, 2),
      runsPerS: round(sum(list, 'runs') / idleSeconds, 2),
      newThreads: sum(list, 'newThreads'),
      webFaults: sum(list, 'webFaults'),
      calls: sum(list, 'calls'),
      runs: list,
    });
    // The threads that woke most over the turns (context switches by process and thread name).
    const wakers = (list, top = 6) => {
      const by = {};
      for (const run of list) for (const [name, n] of Object.entries(run.byThread)) by[name] = (by[name] ?? 0) + n;
      return Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, top).map(([name, n]) => ({ name, perS: round(n / idleSeconds, 2) }));
    };
    const app = summary(seen.app);
    const bare = summary(seen.bare);
    const bareCalls = summary(seen.bareCalls);
    const cpuRatio = (other) => round(app.cpuMs / Math.max(1, other.cpuMs));
    const switchRatio = (other) => round(app.switchesPerS / Math.max(0.01, other.switchesPerS));
    results.rows.idle = {
      seconds: idleSeconds, settleSeconds: idleSettle, clock: 'schedstat', app, bare, bareCalls,
      cpuRatio: cpuRatio(bare), switchRatio: switchRatio(bare), callsCpuRatio: cpuRatio(bareCalls), callsSwitchRatio: switchRatio(bareCalls),
      wakers: { app: wakers(seen.app), bareCalls: wakers(seen.bareCalls) },
    };
  } finally {
    await standin.stop();
  }
}
