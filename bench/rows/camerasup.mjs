import { spawn } from 'node:child_process';
import { startStandin, waitFor } from '../../tests/app-tests/lib/harness.mjs';
import { startCamera } from '../../tests/app-tests/lib/rtsp_camera.mjs';
import { HOSTING_PICTURE, HOSTING_WORKFLOW, hostedCamera, hostHome } from '../lib/cameras.mjs';
import { appBinary, comm, endProcess, median, option, processTree, round, runs, sleep } from '../lib/common.mjs';

// Cameras coming up: from launching the signed-in app that hosts 1, 4, 8 or 16 network cameras (each
// count a home of its own, with a host id of its own) to the first frame of each camera at the
// service, by the stand-in's clock; every count a fresh start, the counts in turn round by round.
// The cameras are those of the hosting row; the app ends after each start.
const UP_COUNTS = [1, 4, 8, 16];
export async function camerasUpRow(results) {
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
      ratio16: round(counts[16].median / counts[1].median),
    };
  } finally {
    for (const c of cameras) c.stop();
    for (const h of homes) h.cleanup();
    await standin.stop();
  }
}
