// A bounded stress run of seeking a video streamed from the service (the long run is
// scripts/stress-seeks): a 60 s video with no local copy plays in the video panel through the
// loopback media address, and its moment rows at 5, 19, 33, 47, 58, 5 and 19 s are clicked one
// every 700 ms, round after round, with the app at the lowest priority beside one busy loop per
// core. The page must answer every script within 20 s, its web process must not be restarted
// (a crash, or the watchdog ending a page that stopped answering) and no crash report filed.
// ctest timeout: 300
// The run starts the stand-in itself (startStandin, in lib/seek_stress.mjs), so its case holds
// the stand-in's lock like every other case that starts it.
import { assert, assertEqual, run } from './lib/harness.mjs';
import { stressSeeks } from './lib/seek_stress.mjs';

await run([
  ['rapid seeks of a streamed video on a busy machine leave no freeze, no restart and no crash report', async () => {
    const result = await stressSeeks({
      rounds: 12,
      untilMs: 150_000,
      traces: process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots',
      log: (line) => console.log(line),
    });
    console.log(JSON.stringify(result));
    assertEqual([result.freezes, result.restarts, result.reports], [0, 0, 0], 'freezes, restarts and crash reports');
    assert(result.rounds >= 4, `only ${result.rounds} rounds ran`);
  }],
]);
