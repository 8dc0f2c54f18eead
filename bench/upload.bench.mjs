// Upload throughput and memory: the app streams a 1 GiB file (sparse, in /tmp, deleted
// afterwards) to the stand-in's storage endpoint, compared with `curl -T` of the same file
// to the same endpoint; the app's peak resident memory is sampled during uploads of two
// sizes to show it does not grow with the file. Prints figures; asserts nothing.
//
//   VELMORA_TEST_CA=build-test/certs/ca.pem \
//   VELMORA_TEST_ORIGIN=$(sed -n 's/^VELMORA_SERVICE_ORIGIN:STRING=//p' build-test/CMakeCache.txt) \
//     xvfb-run -a node bench/upload.bench.mjs build-test/src/velmora-desktop
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desktopServices, homeOnBus, privateBus } from '../tests/app-tests/lib/desktop.mjs';
import { appBinary, sleep, startApp, startStandin } from '../tests/app-tests/lib/harness.mjs';

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

function appPid() {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === appBinary) return Number(pid);
    } catch {}
  }
  return null;
}

const rssKiB = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const dir = mkdtempSync(join(tmpdir(), 'velmora-bench-'));
const big = join(dir, 'big.mp4');
const small = join(dir, 'small.mp4');
truncateSync((writeFileSync(big, ''), big), GiB);
truncateSync((writeFileSync(small, ''), small), 64 * MiB);

const standin = await startStandin();
const bus = await privateBus();
const desktop = await desktopServices(bus, [big, small]);
const app = await startApp({ home: homeOnBus(bus) });
const port = new URL(standin.origin).port;
const target = (key) => `https://bucket.s3.velmora.localhost:${port}/uploads/${key}?X-Amz-Signature=bench`;
const results = {};

try {
  const picked = await app.invoke('pick_videos', { multiple: true });
  if (!picked.ok || picked.value.length !== 2) throw new Error(`pick failed: ${JSON.stringify(picked)}`);
  const bigFile = picked.value.find((f) => f.size === GiB);
  const smallFile = picked.value.find((f) => f.size === 64 * MiB);
  const pid = appPid();

  // Started in the page and watched from here (a WebDriver script may not run for long);
  // the time is the page's, from the call to its answer.
  async function appUpload(file, key) {
    const before = rssKiB(pid);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(pid))), 20);
    await app.exec(`const run = window.__benchUpload = { done: false, messages: 0 };
      const channel = new window.__VELMORA__.Channel(() => run.messages++);
      const t0 = performance.now();
      window.__VELMORA__.invoke('upload_file', { fileId: arguments[0], url: arguments[1], contentType: 'video/mp4', onProgress: channel })
        .then(() => Object.assign(run, { done: true, ok: true, ms: performance.now() - t0 }),
              (e) => Object.assign(run, { done: true, ok: false, error: String(e) }));`, file.id, target(key));
    let outcome;
    while (!(outcome = await app.exec('return window.__benchUpload')).done) await sleep(50);
    clearInterval(sampler);
    if (!outcome.ok) throw new Error(`upload failed: ${outcome.error}`);
    return { seconds: outcome.ms / 1000, before, peak, messages: outcome.messages };
  }

  // Alternating rounds, medians: the machine's other load shifts single figures a lot.
  const ROUNDS = 3;
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  const smallRun = await appUpload(smallFile, 'small');
  const appRuns = [];
  const curlRuns = [];
  for (let round = 0; round < ROUNDS; round++) {
    appRuns.push(await appUpload(bigFile, 'big'));
    const t0 = process.hrtime.bigint();
    execFileSync('curl', ['-s', '-o', '/dev/null', '--cacert', standin.ca, '-H', 'Content-Type: video/mp4', '-H', 'Expect:',
      '-T', big, target('curl')]);
    curlRuns.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
  const appSeconds = median(appRuns.map((r) => r.seconds));
  const curlSeconds = median(curlRuns);
  const bigRun = { before: appRuns[0].before, peak: Math.max(...appRuns.map((r) => r.peak)), messages: appRuns[0].messages };

  const stored = (await standin.call('GET', '/__standin/storage')).json;
  const sizes = Object.fromEntries(stored.map((o) => [o.key, o.size]));
  results['stored sizes (app 1 GiB, curl 1 GiB, app 64 MiB)'] = `${sizes.big}, ${sizes.curl}, ${sizes.small}`;
  results['app upload of 1 GiB, median of 3 (MiB/s)'] = (GiB / MiB / appSeconds).toFixed(1);
  results['curl -T of 1 GiB, median of 3 (MiB/s)'] = (GiB / MiB / curlSeconds).toFixed(1);
  results['throughput ratio app / curl'] = (curlSeconds / appSeconds).toFixed(3);
  results['progress messages for 1 GiB'] = bigRun.messages;
  results['app RSS before / peak, 64 MiB upload (MiB)'] = `${(smallRun.before / 1024).toFixed(1)} / ${(smallRun.peak / 1024).toFixed(1)}`;
  results['app RSS before / peak, 1 GiB upload (MiB)'] = `${(bigRun.before / 1024).toFixed(1)} / ${(bigRun.peak / 1024).toFixed(1)}`;
  results['peak growth, 1 GiB vs 64 MiB upload (MiB)'] =
    (((bigRun.peak - bigRun.before) - (smallRun.peak - smallRun.before)) / 1024).toFixed(1);
} finally {
  await app.close();
  desktop.stop();
  bus.stop();
  standin.stop();
  rmSync(dir, { recursive: true, force: true });
}

for (const [name, value] of Object.entries(results)) console.log(`${name}: ${value}`);
