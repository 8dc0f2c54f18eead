// Benchmarks of the shell: command round trips, a 20 MB raw body, cold start to first paint
// and the memory of the whole process tree. Prints figures; asserts nothing.
//
//   xvfb-run -a node bench/shell.bench.mjs build-test/src/velmora-desktop
import { readFileSync, readdirSync } from 'node:fs';
import { startApp, sleep, waitFor } from '../tests/app-tests/lib/harness.mjs';

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function children() {
  const map = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(pid));
    } catch {}
  }
  return map;
}

function treePssKiB(root, parts = []) {
  const tree = children();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      total += kib;
      parts.push(`${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()} ${(kib / 1024).toFixed(0)}`);
    } catch {}
    stack.push(...(tree.get(pid) || []));
  }
  return total;
}

function appPid(binary) {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === binary) return Number(pid);
    } catch {}
  }
  return null;
}

const binary = process.argv[2];
const results = {};

// Cold start to first paint: from asking for the app to the page's first contentful paint.
{
  const t0 = Date.now();
  const app = await startApp();
  const paint = await waitFor('first paint', () =>
    app.exec(`const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint')
              || performance.getEntriesByType('paint')[0];
              return p ? performance.timeOrigin + p.startTime : null;`));
  results['cold start to first paint (ms)'] = Math.round(paint - t0);
  await app.close();
}

const app = await startApp();
try {
  await sleep(2000);
  const pid = appPid(binary);
  const startParts = [];
  results['PSS of the process tree after start (MiB)'] = pid ? +(treePssKiB(pid, startParts) / 1024).toFixed(1) : 'not found';
  results['  by process at start (MiB)'] = startParts.join(', ');

  // Warm start: a reload, from navigation start to first paint.
  await app.exec('location.reload(); return true');
  await sleep(1500);
  results['warm reload to first paint (ms)'] = await waitFor('paint after reload', () =>
    app.exec(`const p = performance.getEntriesByType('paint')[0]; return p ? Math.round(p.startTime) : null;`));

  const rt = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const times = [];
      const start = performance.now();
      for (let i = 0; i < 1000; i++) {
        const t = performance.now();
        await window.__VELMORA__.invoke('status');
        times.push(performance.now() - t);
      }
      done({ times, total: performance.now() - start });
    })();`);
  // WebKit clamps page timers to whole milliseconds: the mean over the whole run is exact,
  // the median and p99 are in whole milliseconds.
  const sorted = rt.times.sort((a, b) => a - b);
  results['1000 sequential status calls: mean (ms)'] = +(rt.total / 1000).toFixed(3);
  results['1000 sequential status calls: median (ms, 1 ms clock)'] = percentile(sorted, 50);
  results['1000 sequential status calls: p99 (ms, 1 ms clock)'] = percentile(sorted, 99);

  const big = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const bytes = new Uint8Array(20 * 1024 * 1024);
      for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
      const times = [];
      for (let i = 0; i < 5; i++) {
        const t = performance.now();
        try { await window.__VELMORA__.invoke('save_segment', bytes, { headers: { 'x-ext': 'mp4' } }); } catch (_) {}
        times.push(performance.now() - t);
      }
      done(times);
    })();`);
  big.sort((a, b) => a - b);
  results['20 MB raw body round trip: median of 5 (ms)'] = +percentile(big, 50).toFixed(1);

  const parts = [];
  results['PSS of the process tree after the runs above (MiB)'] = pid ? +(treePssKiB(pid, parts) / 1024).toFixed(1) : 'not found';
  results['  by process (MiB)'] = parts.join(', ');
} finally {
  await app.close();
}

for (const [k, v] of Object.entries(results)) console.log(`${k}: ${v}`);
