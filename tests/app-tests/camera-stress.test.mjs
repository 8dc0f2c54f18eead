// A bounded stress run of the cameras page in the real app (the long run is
// scripts/stress-cameras): this computer hosts WebKit's stand-in webcam and two local RTSP
// cameras, and for about a minute the run opens and leaves the cameras page, opens and closes
// camera panels, switches grid and map, and connects cameras through the wizard (failed
// connects, a connect with credentials, reconnects, leaving half-way, adding and removing).
// The web content process must neither crash nor hang, and no crash report may be filed.
// ctest timeout: 240
// The run starts the stand-in itself (startStandin, in lib/camera_stress.mjs), so its case holds
// the stand-in's lock like every other case that starts it.
import { assert, assertEqual, run } from './lib/harness.mjs';
import { stressCameras } from './lib/camera_stress.mjs';

await run([
  ['a minute of rounds on the cameras page leaves no crash, no hang and no crash report', async () => {
    const result = await stressCameras({
      rounds: 1000,
      untilMs: 70_000,
      seed: 20261213,
      traces: process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots',
      log: (line) => console.log(line),
    });
    console.log(JSON.stringify(result));
    assertEqual([result.crashes, result.hangs, result.reports], [0, 0, 0], 'crashes, hangs and crash reports');
    assert(result.rounds >= 6, `only ${result.rounds} rounds ran`);
  }],
]);
