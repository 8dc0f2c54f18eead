// The video panel opened at a moment right after a clip card played plays from that moment, round
// after round: the clip plays its range of the copy on this computer to its end, then the panel
// opens at the clip's moment (the long run: tests/app-tests/stress-clip-panel.mjs).
// ctest timeout: 240
// The run starts the stand-in itself (startStandin, in lib/clip_panel.mjs), so its case holds
// the stand-in's lock like every other case that starts it.
import { assertEqual, run } from './lib/harness.mjs';
import { clipThenPanel } from './lib/clip_panel.mjs';

const ROUNDS = 6;

await run([
  ['the panel opened at a moment right after a clip played plays from that moment', async () => {
    const result = await clipThenPanel({ rounds: ROUNDS, local: true, log: (line) => console.log(line) });
    assertEqual([result.rounds, result.stalls], [ROUNDS, 0], `rounds and stalls (${result.notes.join('; ')})`);
  }],
]);
