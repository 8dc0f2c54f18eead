// Live feeds in the real app, from WebKit's stand-in camera, against the stand-in service: the
// pieces the page records (WebCodecs encoders, muxed into fragmented MP4) are stored, uploaded
// and registered, and are files that ffprobe reads and ffmpeg decodes without a word; each
// frame keeps the camera's time, so a piece has the camera's rate and all its frames, also on
// a busy machine; pieces meet at their boundary with no frame or sound between them; "Cancel"
// at any moment of a start ends it; the dialog's buttons are in view at the window's first and
// smallest sizes; Log out keeps a feed whole, its last piece sent before the session ends; a
// feed that cannot start says so in its chat and leaves nothing running. Two cases record
// across a one-minute piece boundary:
// ctest timeout: 240
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  assert,
  assertEqual,
  freshHome,
  run,
  seedSession,
  sleep,
  startApp,
  startStandin,
  useStandinBrowser,
  waitFor,
} from './lib/harness.mjs';
import { feedJoins, goLive, keepBusy, pill, previewReady, signedIn, storedPieces, WATCH_RECORDER } from './lib/live_feed.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const FAILED = "Recording couldn't start on this camera.";

// The web content processes of this app (they inherit its home).
function webProcesses(app) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${app.home.root}`)) pids.push(Number(name));
    } catch {
      // Gone, or not ours.
    }
  }
  return pids;
}
const threads = (pid) => readdirSync(`/proc/${pid}/task`).length;


// A pointer click, as a user's. The stop leaves the same web process answering: stopping the
// camera under an element still playing it can deadlock that process (the click then answers
// only when the watchdog has ended it, 30 s later, and the page shows again).
async function stopFeed(app) {
  const web = webProcesses(app);
  await app.clickElement('button[aria-label="Stop the live feed"]');
  const stopped = Date.now();
  assertEqual(webProcesses(app), web, 'the web processes after the stop');
  return stopped;
}

/** The registrations of pieces the stand-in took in (each one a video of the chat), oldest first. */
async function registered(standin) {
  const videos = (await standin.call('GET', '/api/dashboard-videos', undefined, await standin.token())).json.videos;
  const bodies = (await standin.requests())
    .filter((r) => r.method === 'POST' && /^\/api\/dashboard-chats\/[^/]+\/live$/.test(r.path))
    .map((r) => JSON.parse(r.body));
  return bodies.length === videos.length ? bodies : [];
}

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name:format=duration,format_name', '-of', 'json', file]);
  const json = JSON.parse(out);
  return { duration: Number(json.format.duration), format: json.format.format_name, streams: json.streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort() };
}

function decodesCleanly(file) {
  // -xerror ends with a failure at the first error in the stream; a file whose frames are out
  // of order or badly timed passes that but prints why.
  const said = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  assertEqual({ status: said.status, said: `${said.stdout}${said.stderr}`.split('\n').slice(0, 5).join('\n') }, { status: 0, said: '' }, `ffmpeg on ${file}`);
}

/** The video stream's frame rate as ffprobe reads it, and the frames it holds. */
function videoFrames(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-select_streams', 'v:0', '-show_entries', 'stream=r_frame_rate,nb_read_packets', '-of', 'json', file]);
  const [stream] = JSON.parse(out).streams;
  return { rate: stream.r_frame_rate, frames: Number(stream.nb_read_packets) };
}


const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

/** Checks one stored piece against ffprobe, ffmpeg and what the stand-in's storage received. */
async function checkPiece(standin, file, { streams, seconds }) {
  const info = probe(file);
  assert(info.format.includes('mp4'), `format ${info.format}`);
  // Fragmented: movie fragments keep decode and presentation times in order at any frame spacing.
  assert(readFileSync(file).includes('moof'), `${file} has no movie fragment`);
  assertEqual(info.streams, streams, `streams of ${file}`);
  // A file lasts as long as the camera's clock ran. WebKit's stand-in camera counts that clock
  // in frames, and delivers fewer of them than it should while the machine is busy: the file
  // can then fall short of the seconds the page recorded by that share.
  assert(info.duration <= seconds + 1.5 && info.duration >= seconds * 0.85 - 1.5, `${file} lasts ${info.duration} s, recorded ${seconds} s`);
  decodesCleanly(file);
  const objects = (await standin.call('GET', '/__standin/storage')).json;
  const stored = objects.find((o) => o.sha256 === sha256(file));
  assert(stored, `storage holds no object with ${file}'s bytes: ${JSON.stringify(objects)}`);
  assertEqual(stored.contentType, 'video/mp4', 'the stored type');
  return info;
}

async function recordOnce(audio) {
  const standin = await startStandin();
  let app;
  try {
    app = await signedIn(standin);
    const started = await goLive(app, { audio });
    await sleep(10_000);
    const stopped = await stopFeed(app);
    await waitFor('the piece registered', async () => (await registered(standin)).length === 1, 20000);
    const [body] = await registered(standin);
    assertEqual(body.mimeType, 'video/mp4', 'the registered type');
    const files = storedPieces(app);
    assertEqual(files.length, 1, 'stored pieces');
    assert(files[0].endsWith('.mp4'), files[0]);
    const info = await checkPiece(standin, files[0], {
      streams: audio ? ['audio:aac', 'video:h264'] : ['video:h264'],
      seconds: (stopped - started) / 1000,
    });
    assert(body.durationSec >= info.duration - 0.5 && body.durationSec <= info.duration / 0.85 + 0.5, `registered ${body.durationSec} s, the file lasts ${info.duration} s`);
    await waitFor('the piece in the chat', async () => /1 (indexed|on the way)/.test(await app.bodyText()), 15000);
    mkdirSync(shots, { recursive: true });
    await app.screenshot(join(shots, `app-live-${audio ? 'audio' : 'video'}.png`));
  } finally {
    await app?.close();
    standin.stop();
  }
}

await run([
  // WebKitGTK's web process aborts when an encoder is the page's first use of media; the dialog
  // asks the encoders what they can do before it opens the camera.
  ['the dialog asks the encoders first thing without ending the web process', async () => {
    const standin = await startStandin();
    let app;
    try {
      app = await signedIn(standin);
      const before = webProcesses(app);
      assertEqual(before.length, 1, 'web processes');
      await waitFor('the live button', () => app.exec(`return !!document.querySelector('button[aria-label="Go live with a camera"]')`), 15000);
      await app.clickElement('button[aria-label="Go live with a camera"]');
      await previewReady(app, false);
      assertEqual(webProcesses(app), before, 'web processes after opening the dialog');
      assert(!(await app.bodyText()).includes("This browser can't record video."), 'the dialog says the view cannot record');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
  ['a 10-second feed is stored, uploaded and registered as a valid H.264 MP4', () => recordOnce(false)],
  ['a 10-second feed with sound is a valid H.264 and AAC MP4', () => recordOnce(true)],

  // Each frame at the camera's time: the file's rate is the camera's, no frame is there twice
  // or out of its place (more frames than the camera made over the piece's length), and the
  // piece holds the frames the camera made (a page that sees only the camera's latest frame
  // misses some, most on a busy machine). Where the pieces join, no frame falls between them
  // (judged by the camera's own timestamps) and the sound follows on to the sample; every beep
  // the recorder was given is in the pieces' sound at its time. (WebKit's stand-in camera and
  // microphone are no reference themselves: the camera makes fewer frames than its rate while
  // the machine is busy, stamped as if it made them all, and the sound the page is given loses
  // or gains some milliseconds now and then, and a beep on a busy machine.)
  ...[false, true].map((busy) => [
    `one-minute pieces meet at their boundary with no frame or sound between them, and hold every frame at the camera rate${busy ? ', the machine kept busy' : ''}`,
    async () => {
      const standin = await startStandin();
      let app;
      let calm = () => undefined;
      try {
        app = await signedIn(standin);
        await app.exec(WATCH_RECORDER);
        if (busy) calm = keepBusy(120_000);
        const started = await goLive(app, { piece: '1 min', audio: true });
        const rate = await app.exec(`return (document.querySelector('main video') ?? document.querySelector('video')).srcObject.getVideoTracks()[0].getSettings().frameRate`);
        await sleep(66_000);
        const stopped = await stopFeed(app);
        calm();
        await waitFor('both pieces registered', async () => (await registered(standin)).length === 2, 30000);
        const bodies = await registered(standin);
        const files = storedPieces(app);
        assertEqual(files.length, 2, 'stored pieces');
        const [first, second] = await Promise.all(files.map((f, i) => checkPiece(standin, f, { streams: ['audio:aac', 'video:h264'], seconds: i === 0 ? 60 : 6 })));
        // The second piece begins where the first one ends (on the page's clock, to the
        // millisecond its times are given in).
        const between = (Date.parse(bodies[1].startedAt) - Date.parse(bodies[0].startedAt)) / 1000;
        assert(Math.abs(between - bodies[0].durationSec) <= 0.002, `the second piece began ${between} s after the first, which lasts ${bodies[0].durationSec} s`);
        console.log(`pieces of ${first.duration} s and ${second.duration} s (registered ${bodies[0].durationSec} s and ${bodies[1].durationSec} s); the second began ${((between - bodies[0].durationSec) * 1000).toFixed(1)} ms after the first one's end`);
        const whole = (stopped - started) / 1000;
        const registeredWhole = bodies[0].durationSec + bodies[1].durationSec;
        assert(Math.abs(registeredWhole - whole) <= 1.5, `pieces of ${bodies[0].durationSec} + ${bodies[1].durationSec} s for ${whole} s`);
        for (const [file, info] of [[files[0], first], [files[1], second]]) {
          const { rate: fileRate, frames } = videoFrames(file);
          const made = Math.round(info.duration * rate);
          console.log(`${file}: ${frames} frames of the ${made} the camera made, at ${fileRate}`);
          assertEqual(fileRate, `${rate}/1`, `the frame rate of ${file}`);
          assert(frames <= made, `${file} holds ${frames} frames, the camera made ${made}`);
          assert(frames >= made * 0.99, `${file} holds ${frames} frames, more than 1 % short of the ${made} the camera made`);
        }

        const { frames, joins, beats } = feedJoins(files, await app.exec('return window.__recorderLog'));
        const [early, late] = [Math.min(...beats.late), Math.max(...beats.late)];
        console.log(`${JSON.stringify(frames)}; joins: ${JSON.stringify(joins)}; ${beats.given.length} beeps given, ${beats.heard.length} heard, ${(early * 1000).toFixed(2)} to ${(late * 1000).toFixed(2)} ms late`);
        assertEqual(frames.inPieces, frames.encoded, 'frames in the pieces against frames encoded');
        const interval = 1 / rate;
        assert(Math.abs(frames.piecesSeconds - frames.cameraSeconds) < interval / 2, `the pieces' pictures last ${frames.piecesSeconds} s, the camera's time ${frames.cameraSeconds} s`);
        assertEqual(joins.map((j) => Math.abs(j.soundOffSamples) <= 1), [true], `the sound after the join is ${joins[0]?.soundOffSamples} samples off`);
        assert(beats.given.length >= 50, `only ${beats.given.length} beeps given`);
        assertEqual(beats.heard.length, beats.given.length, `beeps heard at ${beats.heard.map((t) => t.toFixed(3))} against given at ${beats.given.map((t) => t.toFixed(3))}`);
        // Every beep at its time, within one audio frame (the encoder's own delay taken off), and
        // as late as the others: a sample lost or doubled moves those after it.
        assert(Math.max(-early, late) <= beats.frame, `beeps from ${(early * 1000).toFixed(1)} to ${(late * 1000).toFixed(1)} ms late, more than one audio frame (${(beats.frame * 1000).toFixed(1)} ms) off their times`);
        assert(late - early <= beats.frame, `beeps from ${(early * 1000).toFixed(1)} to ${(late * 1000).toFixed(1)} ms late, more than one audio frame (${(beats.frame * 1000).toFixed(1)} ms) apart`);
      } finally {
        calm();
        await app?.close();
        standin.stop();
      }
    },
  ]),

  ['Log out 45 s into a one-minute piece keeps the whole feed: the piece it cut is stored, uploaded and registered before signing out', async () => {
    const standin = await startStandin();
    let app;
    try {
      const home = freshHome();
      useStandinBrowser(home, standin);
      await seedSession(home, standin);
      app = await startApp({ home });
      await waitFor('home', async () => (await app.bodyText()).includes('Chat with your videos'), 20000);
      // Every status line the page shows, however briefly.
      await app.exec(`window.__statuses = [];
        new MutationObserver(() => {
          for (const el of document.querySelectorAll('[role="status"]')) {
            const text = el.textContent.trim();
            if (text && !window.__statuses.includes(text)) window.__statuses.push(text);
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
      const started = await goLive(app, { piece: '1 min' });
      await sleep(45_000);
      await app.clickElement('nav[aria-label="Sidebar"] button[aria-haspopup="menu"]:not([aria-label])');
      await app.clickElement('//div[@aria-label="Account"]//button[contains(., "Log out")]');
      const ranFor = (Date.now() - started) / 1000;
      await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'), 60000);
      assert((await app.exec('return window.__statuses')).includes('Finishing the live feed…'), 'Log out did not say it finishes the live feed');
      // The camera is off: no track of the page still runs.
      const live = await app.exec(`return [...document.querySelectorAll('video')].flatMap((v) => v.srcObject ? v.srcObject.getTracks() : [])
        .filter((t) => t.readyState === 'live').length`);
      assertEqual(live, 0, 'camera tracks still running');

      // The registered pieces cover the whole time recorded, all before the session ended.
      await sleep(5_000);
      const requests = (await standin.requests()).map((r) => ({ ...r, said: `${r.method} ${r.path}` }));
      const out = requests.findIndex((r) => r.said === 'POST /api/desktop/logout');
      assert(out >= 0, 'no log out reached the service');
      const after = requests.slice(out).map((r) => r.said);
      assert(!after.some((r) => /presign|\/live$|\/messages$/.test(r)), `sent after signing out: ${after}`);
      const bodies = requests.filter((r) => /^POST \/api\/dashboard-chats\/[^/]+\/live$/.test(r.said)).map((r) => JSON.parse(r.body));
      assertEqual(bodies.length, 1, 'registered pieces');
      assert(Math.abs(bodies[0].durationSec - ranFor) <= 1.5, `a piece of ${bodies[0].durationSec} s registered for ${ranFor.toFixed(1)} s recorded`);
      const files = storedPieces(app);
      assertEqual(files.length, 1, 'stored pieces');
      await checkPiece(standin, files[0], { streams: ['video:h264'], seconds: ranFor });

      // Signed in again, the card shows the piece sent.
      await app.clickButton('Sign in with Velmora');
      await waitFor('signed in again', async () => (await app.bodyText()).includes('Chat with your videos'), 30000);
      assertEqual(await pill(app), false, 'the live pill');
      await waitFor('the live chat in the sidebar', () => app.exec(`return [...document.querySelectorAll('nav a')].some((a) => a.textContent.includes('Live ·'))`), 15000);
      await app.exec(`[...document.querySelectorAll('nav a')].find((a) => a.textContent.includes('Live ·')).click()`);
      await waitFor('the live chat', async () => (await app.bodyText()).includes('Live feed ended'), 15000);
      const card = await app.exec(`return [...document.querySelectorAll('div.rounded-2xl')].find((d) => d.textContent.includes('Live feed ended')).innerText`);
      assert(/1 (indexed|on the way)/.test(card) && !card.includes('failed'), `the card: ${card}`);
      mkdirSync(shots, { recursive: true });
      await app.screenshot(join(shots, 'app-live-signed-out.png'));
    } finally {
      await app?.close();
      standin.stop();
    }
  }],

  ['a feed whose encoder cannot start ends in its chat with the reason, and leaves no thread and no camera behind', async () => {
    const standin = await startStandin();
    let app;
    try {
      app = await signedIn(standin);
      await app.exec(`VideoEncoder.prototype.configure = function () { throw new DOMException('refused', 'NotSupportedError'); };`);
      const token = await standin.token();
      const chats = async () => (await standin.call('GET', '/api/dashboard-chats', undefined, token)).json.chats.length;
      const [web] = webProcesses(app);
      const said = async () => (await app.bodyText()).split(FAILED).length - 1;
      const attempt = async () => {
        const before = await said();
        await waitFor('the live button', () => app.exec(`return !!document.querySelector('button[aria-label="Go live with a camera"]')`), 15000);
        await app.clickElement('button[aria-label="Go live with a camera"]');
        await previewReady(app, false);
        await app.clickButton('Start live feed');
        // The feed's card in the chat says why it ended.
        await waitFor('the reason in the chat', async () => (await said()) === before + 1, 15000);
        await waitFor('the dialog closed', () => app.exec(`return !document.querySelector('[role="dialog"]')`), 10000);
      };
      // The first attempt makes the chat and brings the encoder's own threads in; each later
      // one (in that chat) must add nothing.
      await attempt();
      mkdirSync(shots, { recursive: true });
      await app.screenshot(join(shots, 'app-live-encoder-refused.png'));
      await sleep(1000);
      const before = { chats: await chats(), threads: threads(web) };
      for (let i = 0; i < 5; i++) await attempt();
      // The web view's own worker threads come and go; a leak would leave one more per attempt.
      await waitFor('the thread count back where it was', async () => threads(web) <= before.threads, 10000).catch(() => undefined);
      assertEqual({ chats: await chats(), threads: Math.max(before.threads, threads(web)) }, before, 'after five more failed starts');
      assertEqual(before.chats, 1, 'chats made for the failed feeds');
      assertEqual(await pill(app), false, 'the live pill');
      assertEqual(await app.exec(`return document.querySelectorAll('video').length`), 0, 'video elements');
      assertEqual(storedPieces(app).length, 0, 'stored pieces');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],

  // (A cancel while the chat is being made is tried in the browser tests: the shell's bridge
  // cannot be held here.)
  ...[['while the recording is planned', 1], ['while the recorder opens', 2]].map(([moment, held]) => [
    `Cancel ${moment} ends the start: no feed, no message, no chat, no camera`,
    async () => {
      const standin = await startStandin();
      let app;
      try {
        app = await signedIn(standin);
        await waitFor('the live button', () => app.exec(`return !!document.querySelector('button[aria-label="Go live with a camera"]')`), 15000);
        await app.clickElement('button[aria-label="Go live with a camera"]');
        await previewReady(app, false);
        await app.exec(`window.__preview = document.querySelector('[role="dialog"] video').srcObject;`);
        // The moment is held: the encoder's first or second support question of the start
        // answers only once the dialog has closed.
        await app.exec(`const held = arguments[0];
          const gate = new Promise((resolve) => (window.__open = resolve));
          const real = VideoEncoder.isConfigSupported.bind(VideoEncoder);
          let calls = 0;
          VideoEncoder.isConfigSupported = async (config) => {
            if (++calls === held) { window.__held = true; await gate; }
            return real(config);
          };`, held);
        const requestsBefore = (await standin.requests()).length;
        await app.clickButton('Start live feed');
        await waitFor(moment, () => app.exec('return window.__held === true'), 10000);
        await app.clickButton('Cancel');
        await waitFor('the dialog closed', () => app.exec(`return !document.querySelector('[role="dialog"]')`), 10000);
        await app.exec('window.__open()');
        await sleep(8000);
        assertEqual(await pill(app), false, 'the live pill');
        assertEqual(await app.exec(`return window.__preview.getTracks().map((t) => t.readyState)`), ['ended'], 'the camera');
        const token = await standin.token();
        assertEqual((await standin.call('GET', '/api/dashboard-chats', undefined, token)).json.chats.length, 0, 'chats left');
        const after = (await standin.requests()).slice(requestsBefore).map((r) => `${r.method} ${r.path}`);
        assert(!after.some((r) => /messages$|presign|\/live$/.test(r)), `sent after the cancel: ${after}`);
        assertEqual(storedPieces(app).length, 0, 'stored pieces');
      } finally {
        await app?.close();
        standin.stop();
      }
    },
  ]),

  ...[[1280, 840], [900, 620]].map(([width, height]) => [
    `both dialog buttons are in view at ${width}x${height}`,
    async () => {
      const standin = await startStandin();
      let app;
      try {
        app = await signedIn(standin);
        await app.setRect({ width, height });
        await waitFor('the window size', async () => (await app.exec('return [window.innerWidth, window.innerHeight]')).join('x') === `${width}x${height}`, 10000).catch(() => undefined);
        await waitFor('the live button', () => app.exec(`return !!document.querySelector('button[aria-label="Go live with a camera"]')`), 15000);
        await app.clickElement('button[aria-label="Go live with a camera"]');
        await previewReady(app, false);
        await sleep(500);
        for (const name of ['Cancel', 'Start live feed']) {
          const seen = await app.exec(`const b = [...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent.includes(arguments[0]));
            const r = b.getBoundingClientRect();
            return { inView: r.top >= 0 && r.bottom <= window.innerHeight, onTop: b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)),
              at: [Math.round(r.top), Math.round(r.bottom), window.innerWidth, window.innerHeight] };`, name);
          assertEqual({ inView: seen.inView, onTop: seen.onTop }, { inView: true, onTop: true }, `"${name}" at ${JSON.stringify(seen.at)}`);
        }
        mkdirSync(shots, { recursive: true });
        await app.screenshot(join(shots, `app-live-dialog-${width}x${height}.png`));
      } finally {
        await app?.close();
        standin.stop();
      }
    },
  ]),
]);
