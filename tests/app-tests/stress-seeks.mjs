// The long stress run of seeking a streamed video (not run by CI; see scripts/stress-seeks):
//   node tests/app-tests/stress-seeks.mjs <app binary> [--rounds N] [--minutes M] [--traces DIR] [--quiet-machine]
// Prints a line per round and ends with "rounds R, freezes F, restarts W, crash reports N".
import { stressSeeks } from './lib/seek_stress.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
// Ctrl-C or SIGTERM ends the run after the current round, and everything it started with it.
let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => (stopping = true));
const result = await stressSeeks({
  stop: () => stopping,
  rounds: Number(option('rounds', 100)),
  untilMs: Number(option('minutes', Infinity)) * 60000,
  traces: option('traces', '/tmp/velmora-seek-stress'),
  busy: !process.argv.includes('--quiet-machine'),
  log: (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`),
});
console.log(JSON.stringify(result));
console.log(`rounds ${result.rounds}, freezes ${result.freezes}, restarts ${result.restarts}, crash reports ${result.reports}`);
process.exit(result.freezes || result.restarts || result.reports ? 1 : 0);
