// Measures the app side by side with the bare reference window (bench/bare_window.cpp) in one
// run: every figure alternates between the two programs round by round, so load from elsewhere
// on the machine falls on both, and each is the median of the rounds. Prints a table and the
// load average, and writes the results as JSON to bench/results/. Asserts nothing.
//
// After scripts/test-all has built build-test, under an X server:
//   xvfb-run -a -s "-screen 0 1920x1200x24" dbus-launch --exit-with-session node bench/run.mjs
// Options:
//   --build DIR        the test build (default build-test)
//   --runs N           rounds per figure (default 8, at least 8 for figures worth keeping)
//   --rows a,b,...     only these rows: launch (first content and idle memory), body, small,
//                      garbage, api, media, lists (300 chats against 4, opening a long chat and
//                      a report), idle (the signed-in app at home against the bare window,
//                      idle and making the app's service calls),
//                      hosting (the app's CPU per hosted network camera against ffmpeg's own
//                      remux and one decode of the same stream), camerasup (launch to every
//                      hosted camera's first frame, 16, 8 and 4 cameras against 1), longlist
//                      (navigation and opening a chat with 3,000 chats against 4)
//   --idle-seconds N   how long the idle window of each program lasts in all (default 300)
//   --idle-rounds N    in how many turns of a fresh start that window is taken (default 2)
//   --idle-settle N    seconds from a start to its turn's window (default 20)
//   --hosting-seconds N   how long each window of the hosting row lasts (default 60)
//   --hosting-cameras N   network cameras the app hosts in that row (default 2)
//   --hosting-rounds N    rounds of the hosting row (default 3, at most --runs)
//   --up-rounds N      rounds of the camerasup row (default 3, at most --runs)
//   --keep FILE        rows this run does not measure come from an earlier result
//   --out FILE         where the JSON goes (default bench/results/<date>-<time>.json)
//   --docs             rewrite the benchmark table in docs/benchmarks.md from these results
//                      (--readme, its older name, does the same)
//   --table FILE       print (and with --docs, write) the table of an earlier result; measures
//                      nothing
//
// Each row is measured in a file of its own under bench/rows/; bench/lib/ holds what they share.
import { mkdirSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { appBinary, bareBinary, buildCommit, build, firstFrame, load, option, root, rows, runs, stampsLibrary, useBuildStandin } from './lib/common.mjs';
import { printTable, rewriteDocs } from './lib/table.mjs';

const writeDocs = process.argv.includes('--docs') || process.argv.includes('--readme');

if (option('table')) {
  const file = option('table');
  const results = JSON.parse(readFileSync(file, 'utf8'));
  printTable(results);
  if (writeDocs) rewriteDocs(results, file);
  process.exit(0);
}

useBuildStandin();
for (const file of [appBinary, bareBinary, firstFrame, stampsLibrary]) if (!existsSync(file)) throw new Error(`${file} is missing: build ${build} first`);
const results = {
  date: new Date().toISOString().slice(0, 16).replace('T', ' '),
  runs,
  machine: { cores: cpus().length, loadStart: load(), loadEnd: null },
  build: { dir: build, commit: buildCommit() },
  rows: {},
};
console.log(`load average at the start: ${results.machine.loadStart.join(' ')}`);

// In this order; each module is loaded only when one of its rows runs.
const measures = [
  { rows: ['launch'], run: async () => (await import('./rows/launch.mjs')).launchRow(results) },
  { rows: ['body', 'small', 'garbage'], run: async () => (await import('./rows/driven.mjs')).drivenRows(results) },
  { rows: ['api'], run: async () => (await import('./rows/api.mjs')).apiRow(results) },
  { rows: ['media'], run: async () => (await import('./rows/media.mjs')).mediaRow(results) },
  { rows: ['lists'], run: async () => (await import('./rows/lists.mjs')).listsRow(results) },
  { rows: ['longlist'], run: async () => (await import('./rows/lists.mjs')).listsRow(results, 3000, 'longlist') },
  { rows: ['idle'], run: async () => (await import('./rows/idle.mjs')).idleRow(results) },
  { rows: ['hosting'], run: async () => (await import('./rows/hosting.mjs')).hostingRow(results) },
  { rows: ['camerasup'], run: async () => (await import('./rows/camerasup.mjs')).camerasUpRow(results) },
];
for (const m of measures) if (m.rows.some((r) => rows.has(r))) await m.run();
results.machine.loadEnd = load();
if (option('keep')) {
  const earlier = JSON.parse(readFileSync(option('keep'), 'utf8'));
  const kept = Object.keys(earlier.rows).filter((k) => !(k in results.rows));
  if (kept.length) {
    results.rows = { ...Object.fromEntries(kept.map((k) => [k, earlier.rows[k]])), ...results.rows };
    // Each kept row names the run that measured it, through any earlier keeping.
    const sources = new Map();
    for (const k of kept) {
      const from = (earlier.kept ?? []).find((x) => x.rows.includes(k)) ?? { file: option('keep'), date: earlier.date };
      const key = `${from.file}|${from.date}`;
      if (!sources.has(key)) sources.set(key, { file: from.file, date: from.date, rows: [] });
      sources.get(key).rows.push(k);
    }
    results.kept = [...sources.values()];
  }
}

const file = option('out', join(root, 'bench/results', `${results.date.replace(/[: ]/g, '-')}.json`));
mkdirSync(dirname(file), { recursive: true });
writeFileSync(file, `${JSON.stringify(results, null, 2)}\n`);
printTable(results);
console.log(`load average at the end: ${results.machine.loadEnd.join(' ')}`);
console.log(`results: ${file}`);
if (writeDocs) rewriteDocs(results, file.startsWith(root) ? file.slice(root.length + 1) : file);
