import { join } from 'node:path';
import { appPids, freshHome, startApp, waitFor } from '../../tests/app-tests/lib/harness.mjs';
import { median, percentile, programs, round, rows, runs, sleep, stampsLibrary, statusKiB, webProcessOf } from '../lib/common.mjs';
import { Stamps } from '../lib/stamps.mjs';
import { mainThreadCpuMs } from '../lib/threads.mjs';

// The two programs driven through WebDriver, each with the native stamps preloaded.
export async function startDriven(program, home = freshHome()) {
  home.env.LD_PRELOAD = stampsLibrary;
  home.env.BENCH_IPC_STAMPS = join(home.root, 'stamps');
  const session = await startApp({ home, binary: program.binary });
  const ui = await waitFor(`${program.key} running`, () => appPids(home, program.binary)[0]);
  await waitFor(`${program.key} page`, () => session.exec('return document.readyState === "complete"'));
  return { ...program, session, ui, stamps: new Stamps(home.env.BENCH_IPC_STAMPS) };
}

// One small command, sequentially `n` times, in the page: the app through its interface, the
// bare window with a plain request to its handler.
export const smallCalls = {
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

export async function call(driven, script, ...args) {
  const out = await driven.session.execAsync(script, ...args);
  if (typeof out === 'string') throw new Error(`${driven.key}: ${out}`);
  return out;
}

export async function drivenRows(results) {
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
