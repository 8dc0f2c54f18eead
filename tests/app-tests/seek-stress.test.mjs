// A bounded stress run of seeking a video streamed from the service (the long run is
// scripts/stress-seeks): a 60 s video with no local copy plays in the video panel through the
// loopback media address, and its moment rows at 5, 19, 33, 47, 58, 5 and 19 s are clicked one
// every 700 ms, then the panel is closed, round after round, with the app at the lowest priority
// beside one busy loop per core. The page must answer every script within 20 s, its web process
// must not be restarted (a crash, or the watchdog ending a page that stopped answering), no
// crash report may be filed, and a closed panel must not leave its media pipeline's threads
// behind in the web process.
// ctest timeout: 480
// The run starts the stand-in itself (startStandin, in lib/seek_stress.mjs), so its case holds
// the stand-in's lock like every other case that starts it.
import { assert, assertEqual, run } from './lib/harness.mjs';
import { stressSeeks } from './lib/seek_stress.mjs';

const ROUNDS = 5;
// A closed panel whose player is kept leaves its pipeline's threads behind, about ten a round.
// The web process may gain fewer than two pipelines' worth over all rounds: threads of its own
// come and go.
const MOST_GAINED = 15;

await run([
  ['rapid seeks of a streamed video on a busy machine leave no freeze, no crash and no pipeline behind', async () => {
    const result = await stressSeeks({
      rounds: ROUNDS,
      traces: process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots',
      log: (line) => console.log(line),
    });
    console.log(JSON.stringify(result));
    assertEqual([result.freezes, result.restarts, result.reports], [0, 0, 0], 'freezes, restarts and crash reports');
    assertEqual(result.threads.length, ROUNDS, 'rounds counted in the first web process');
    const growth = Math.min(...result.threads.slice(-2)) - result.threads[0];
    assert(growth <= MOST_GAINED, `the web process gained ${growth} threads over ${ROUNDS - 1} rounds: ${result.threads}`);
  }],
]);
