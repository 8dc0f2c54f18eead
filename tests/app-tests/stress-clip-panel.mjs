// The long run of the clip-then-panel sequence (not run by CI; CI runs app.clip-panel):
//   xvfb-run -a -s "-screen 0 1920x1200x24" dbus-launch --exit-with-session \
//     node tests/app-tests/stress-clip-panel.mjs <app binary> [--rounds N] [--busy] [--local]
// with VELMORA_TEST_CA and VELMORA_TEST_ORIGIN set as for the app tests (scripts/stress-seeks
// reads them from the build). --busy runs the app at the lowest priority beside one busy loop per
// core; --local plays the video from a copy on this computer. Ends with "rounds R, stalls S".
import { clipThenPanel } from './lib/clip_panel.mjs';

const i = process.argv.indexOf('--rounds');
const rounds = i > 0 ? Number(process.argv[i + 1]) : 30;
const busy = process.argv.includes('--busy');
const local = process.argv.includes('--local');
const result = await clipThenPanel({ rounds, busy, local, log: (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`) });
console.log(`rounds ${result.rounds}, stalls ${result.stalls}`);
process.exit(result.stalls ? 1 : 0);
