import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, startStandin, useStandinBrowser, waitFor } from '../../tests/app-tests/lib/harness.mjs';
import { build, median, processCpuMs, programs, round, runs, webProcessOf } from '../lib/common.mjs';
import { threadTicksMs } from '../lib/threads.mjs';
import { call, startDriven } from './driven.mjs';

// The `api` relay from the signed-in page to the stand-in, against the same GET made straight
// with libcurl on a new connection (and a full handshake) each time.
export async function apiRow(results) {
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
        const threads = threadTicksMs(d.ui);
        await call(d, relayCalls, path, calls + 1);
        for (const [name, ms] of Object.entries(threadTicksMs(d.ui)))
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
