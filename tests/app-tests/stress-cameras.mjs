// The long stress run of the cameras page (not run by CI; see scripts/stress-cameras):
//   node tests/app-tests/stress-cameras.mjs <app binary> [--rounds N] [--minutes M] [--seed S]
//        [--gdb] [--traces DIR] [--only visit,panel,...]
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
  rounds: Number(option('rounds', 300)),
  untilMs: Number(option('minutes', Infinity)) * 60000,
  seed: Number(option('seed', Date.now() % 100000)),
  gdb: process.argv.includes('--gdb'),
  traces: option('traces', '/tmp/velmora-stress'),
  actions: option('only', null)?.split(','),
  hosted: option('hosted', 'both'),
  inject: option('inject', null),
  log: (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`),
});
console.log(JSON.stringify(result));
console.log(`rounds ${result.rounds}, crashes ${result.crashes}, hangs ${result.hangs}, crash reports ${result.reports}`);
process.exit(result.crashes || result.hangs || result.reports ? 1 : 0);
