import { execFileSync } from 'node:child_process';
import { freshHome } from '../../tests/app-tests/lib/harness.mjs';
import { firstFrame, inTurn, median, otherWebProcesses, programs, round, runs, sleep } from '../lib/common.mjs';

// Launch: from starting the program to its first frame with content on the X screen, the page
// warm (each program has started once before with the same home); then the memory of its
// process tree after 5 s of idling, with nothing else of ours running.
export async function launchRow(results) {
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
