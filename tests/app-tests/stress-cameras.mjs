// The long stress run of the cameras page (not run by CI; see scripts/stress-cameras):
//   node tests/app-tests/stress-cameras.mjs <app binary> [--rounds N] [--minutes M] [--seed S]
//        [--gdb] [--traces DIR] [--only visit,panel,preview,watch,...] [--busy] [--sample SECONDS]
//        [--dwell MIN,MAX (ms)]
// --busy runs the app at the lowest priority beside one busy loop per core; --sample keeps the
// web content process's resident memory every so many seconds (the memory soak:
// --only watch --sample 60 --minutes 30).
// Prints a line per round and ends with "rounds R, crashes C, hangs H, crash reports N".
import { stressCameras } from './lib/camera_stress.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
// Ctrl-C or SIGTERM ends the run after the current round, and everything it started with it.
let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => (stopping = true));
const result = await stressCameras({
  stop: () => stopping,
  // A run for some minutes (the memory soak) is not cut short by the default count of rounds.
  rounds: Number(option('rounds', process.argv.includes('--minutes') ? Infinity : 300)),
  untilMs: Number(option('minutes', Infinity)) * 60000,
  seed: Number(option('seed', Date.now() % 100000)),
  gdb: process.argv.includes('--gdb'),
  traces: option('traces', '/tmp/velmora-stress'),
  actions: option('only', null)?.split(','),
  hosted: option('hosted', 'both'),
  inject: option('inject', null),
  busy: process.argv.includes('--busy'),
  sampleMs: Number(option('sample', 0)) * 1000,
  dwell: option('dwell', '500,4000').split(',').map(Number),
  log: (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`),
});
console.log(JSON.stringify(result));
// The web process's memory from the first sample to the last, and from the tenth minute on (the
// first minutes are pictures, players and caches starting). Samples swing by tens of MB from one
// minute to the next, so the growth is the slope of a straight line fitted to them all.
const slope = (samples) => {
  const n = samples.length;
  const mt = samples.reduce((a, m) => a + m.at / 60, 0) / n;
  const mw = samples.reduce((a, m) => a + m.web, 0) / n;
  const num = samples.reduce((a, m) => a + (m.at / 60 - mt) * (m.web - mw), 0);
  const den = samples.reduce((a, m) => a + (m.at / 60 - mt) ** 2, 0);
  return num / den;
};
for (const [label, all] of [['web process', result.memory], ['from minute 10', result.memory.filter((m) => m.at >= 600)]]) {
  const samples = all.filter((m) => typeof m.web === 'number');
  if (samples.length < 3) continue;
  const [first, last] = [samples[0], samples.at(-1)];
  console.log(`${label}: ${first.web} MB at ${first.at} s, ${last.web} MB at ${last.at} s` +
    ` (${slope(samples).toFixed(2)} MB a minute)`);
}
console.log(`rounds ${result.rounds}, crashes ${result.crashes}, hangs ${result.hangs}, crash reports ${result.reports}`);
process.exit(result.crashes || result.hangs || result.reports ? 1 : 0);
