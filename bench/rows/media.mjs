import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { build, median, round, runs } from '../lib/common.mjs';

// Ranged reads through the media handler against straight from storage (media_bench, which
// alternates the two itself), one round per run.
export function mediaRow(results) {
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
