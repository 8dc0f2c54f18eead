// The `api` relay's round trip from the page, through the command channel and the service
// client to the local stand-in and back, against the same request made straight with libcurl
// on a new connection each time (as the relay does). Prints figures; asserts nothing.
//
//   VELMORA_TEST_CA=... VELMORA_TEST_ORIGIN=... \
//     xvfb-run -a node bench/api_relay.bench.mjs build-test/src/velmora-desktop build-test/bench/api_direct
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, startApp, startStandin, useStandinBrowser, waitFor } from '../tests/app-tests/lib/harness.mjs';

const COUNT = 1000;
const BLOCK = 10;
const PATH = '/api/dashboard-chats';
const direct = process.argv[3];
if (!direct) throw new Error('usage: node bench/api_relay.bench.mjs APP_BINARY API_DIRECT_BINARY');

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const round = (x, digits = 3) => +x.toFixed(digits);

const standin = await startStandin();
const home = freshHome();
useStandinBrowser(home, standin);
const results = {};
let app;
try {
  // A signed-in app with a few chats, so the answer is a realistic list.
  app = await startApp({ home });
  await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'));
  await app.clickButton('Sign in with Velmora');
  await waitFor('the signed-in layout', async () => (await app.bodyText()).includes('demo@velmora.localhost'), 30000);
  const token = JSON.parse(readFileSync(join(home.dataDir, 'session.json'), 'utf8')).token;
  for (let i = 0; i < 12; i++) await standin.call('POST', '/api/dashboard-chats', { title: `Site ${i + 1} walkthrough` }, token);

  // Through the page. WebKit clamps page clocks to whole milliseconds, so each call is timed
  // on that clock and each block of 10 calls as a whole; the run's mean comes from its total.
  const relay = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const call = () => window.__VELMORA__.invoke('api', { method: 'GET', path: arguments[0] });
      for (let i = 0; i < 20; i++) await call();
      const times = [];
      const blocks = [];
      let bytes = 0;
      const start = performance.now();
      let blockStart = start;
      for (let i = 0; i < arguments[1]; i++) {
        const t = performance.now();
        const reply = await call();
        times.push(performance.now() - t);
        if (reply.status !== 200) throw new Error('status ' + reply.status);
        bytes = reply.body.length;
        if ((i + 1) % arguments[2] === 0) {
          const now = performance.now();
          blocks.push((now - blockStart) / arguments[2]);
          blockStart = now;
        }
      }
      done({ times, blocks, total: performance.now() - start, bytes });
    })().catch((e) => done({ error: String(e) }));`, PATH, COUNT, BLOCK);
  if (relay.error) throw new Error(relay.error);

  // The floor of the channel: an `api` call the relay refuses before any network work.
  const floor = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const start = performance.now();
      for (let i = 0; i < arguments[0]; i++) {
        try { await window.__VELMORA__.invoke('api', { method: 'GET', path: '/api/other' }); } catch (_) {}
      }
      done((performance.now() - start) / arguments[0]);
    })();`, COUNT);

  // Straight with libcurl, from a separate process on the same machine.
  const micros = JSON.parse(execFileSync(direct, [standin.origin + PATH, standin.ca, token, String(COUNT + 20)], { encoding: 'utf8' })).slice(20);
  const directMs = micros.map((us) => us / 1000);
  const directBlocks = [];
  for (let i = 0; i + BLOCK <= directMs.length; i += BLOCK)
    directBlocks.push(directMs.slice(i, i + BLOCK).reduce((a, b) => a + b, 0) / BLOCK);
  const directTotal = directMs.reduce((a, b) => a + b, 0);

  const relayMean = relay.total / COUNT;
  const directMean = directTotal / COUNT;
  results['answer body (bytes)'] = relay.bytes;
  results['relay: mean over 1000 calls (ms)'] = round(relayMean);
  results['relay: median of 10-call block means (ms)'] = round(median(relay.blocks));
  results['relay: median per call (ms, 1 ms clock)'] = median(relay.times);
  results['refused api call, no network (channel floor): mean (ms)'] = round(floor);
  results['direct libcurl: mean over 1000 requests (ms)'] = round(directMean);
  results['direct libcurl: median per request (ms)'] = round(median(directMs));
  results['direct libcurl: median of 10-request block means (ms)'] = round(median(directBlocks));
  results['ratio of means (relay / direct)'] = round(relayMean / directMean, 2);
  results['ratio of block medians (relay / direct)'] = round(median(relay.blocks) / median(directBlocks), 2);
} finally {
  await app?.close();
  standin.stop();
  home.cleanup();
}

for (const [k, v] of Object.entries(results)) console.log(`${k}: ${v}`);
