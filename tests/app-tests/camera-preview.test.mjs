// Closing the connect-camera wizard after its webcam preview played, round after round, in the
// real app on a deliberately busy machine (the app at the lowest priority beside one busy loop
// per core): this computer hosts WebKit's stand-in webcam and two local RTSP cameras, and each
// round opens the wizard, lets the webcam preview play for a few seconds, closes the wizard
// with "Stop" and goes to Alerts. The page must never stop answering (a freeze leaves every
// thread's stack in the screenshots folder), the web process must not crash, and no crash
// report may be filed. The long run is scripts/stress-cameras --only preview --busy.
// ctest timeout: 480
// The run starts the stand-in itself (startStandin, in lib/camera_stress.mjs).
import { assert, assertEqual, run } from './lib/harness.mjs';
import { stressCameras } from './lib/camera_stress.mjs';

await run([
  ['closing the wizard after the webcam preview never freezes the page on a busy machine', async () => {
    const result = await stressCameras({
      rounds: 10,
      untilMs: 240_000,
      seed: 3301,
      busy: true,
      actions: ['preview'],
      // The first freeze is enough to fail.
      stop: (sofar) => sofar.hangs + sofar.crashes > 0,
      traces: process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots',
      log: (line) => console.log(line),
    });
    console.log(JSON.stringify({ ...result, memory: undefined }));
    assertEqual([result.crashes, result.hangs, result.reports], [0, 0, 0], 'crashes, hangs and crash reports');
    assert(result.rounds >= 2, `only ${result.rounds} rounds ran`);
  }],
]);
