// The long run of a live feed's joins (not run by CI): feeds with sound and one-minute pieces,
// each judged as the app test judges its one join (see lib/live_feed.mjs):
//   node tests/app-tests/live-joins.mjs <app binary> [--seconds 130] [--rounds 1] [--busy]
// --busy keeps every core busy at the lowest priority while the feed records. Prints a line per
// round with its figures, and ends with "rounds R, faults F".
import { sleep, startStandin, waitFor } from './lib/harness.mjs';
import { feedJoins, goLive, keepBusy, signedIn, storedPieces, WATCH_RECORDER } from './lib/live_feed.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const seconds = option('seconds', 130);
const rounds = option('rounds', 1);
const busy = process.argv.includes('--busy');
const pieces = Math.floor(seconds / 60) + 1;

let faults = 0;
for (let round = 1; round <= rounds; round++) {
  const standin = await startStandin();
  let app;
  let calm = () => undefined;
  try {
    app = await signedIn(standin);
    await app.exec(WATCH_RECORDER);
    if (busy) calm = keepBusy((seconds + 60) * 1000);
    const started = await goLive(app, { piece: '1 min', audio: true });
    const rate = await app.exec(`return document.querySelector('video').srcObject.getVideoTracks()[0].getSettings().frameRate`);
    await sleep(seconds * 1000);
    await app.clickElement('button[aria-label="Stop the live feed"]');
    const wall = (Date.now() - started) / 1000;
    calm();
    await waitFor('the pieces stored', async () => storedPieces(app).length >= pieces, 60000);
    await sleep(2000);
    const log = await app.exec('return window.__recorderLog');
    const { frames, joins, sound, beats } = feedJoins(storedPieces(app), log);
    const interval = 1 / rate;
    const bad = [
      frames.inPieces !== frames.encoded && 'frames lost',
      Math.abs(frames.piecesSeconds - frames.cameraSeconds) >= interval / 2 && 'pictures short of the camera time',
      joins.some((j) => Math.abs(j.soundOffSamples) > 1) && 'sound between pieces',
      beats.heard.length !== beats.given.length && 'beeps lost or added',
      Math.max(...beats.late) - Math.min(...beats.late) > beats.frame && 'beeps moved against each other',
      beats.late.some((l) => Math.abs(l) > beats.frame) && 'beeps off their times',
    ].filter(Boolean);
    faults += bad.length;
    console.log(
      `round ${round}${busy ? ' (busy)' : ''}: ${storedPieces(app).length} pieces; frames ${frames.inPieces} in pieces of ${frames.encoded} encoded; ` +
        `pictures of ${frames.piecesSeconds.toFixed(3)} s for ${frames.cameraSeconds.toFixed(3)} s of camera time over ${wall.toFixed(2)} s of wall clock; joins: sound ${joins.map((j) => j.soundOffSamples).join(', ')} samples off; ` +
        `sound ${sound.encoded.toFixed(2)} s encoded, ${sound.inPieces.toFixed(2)} s in pieces; beeps ${beats.heard.length} heard of ${beats.given.length} given, ` +
        `late by ${(Math.min(...beats.late) * 1000).toFixed(2)} to ${(Math.max(...beats.late) * 1000).toFixed(2)} ms (an audio frame: ${(beats.frame * 1000).toFixed(2)} ms)${bad.length ? `; FAULTS: ${bad.join(', ')}` : ''}`,
    );
  } catch (e) {
    faults++;
    console.log(`round ${round}: ${e.stack || e}`);
  } finally {
    calm();
    await app?.close();
    standin.stop();
  }
}
console.log(`rounds ${rounds}, faults ${faults}`);
process.exit(faults ? 1 : 0);
