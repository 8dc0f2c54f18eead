// This computer as a camera host, in the real app against the stand-in: a network camera
// (the local RTSP camera) and WebKit's stand-in webcam are watched, send frames and
// heartbeats, and an alert the service raises pops up and reaches the desktop's
// notification service on a private bus; a motion-gated network camera sees its picture move;
// a network camera whose stream stops sends no picture twice and shows the interruption;
// a network camera is connected through the connect-camera wizard and plays on the cameras
// page.
// ctest timeout: 300
// (A busy machine starts cameras slowly: the waits below are for what must happen in the end,
// and the time-out above is the bound.)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { assert, assertEqual, run, startApp, startStandin, waitFor, watchMainLoop } from './lib/harness.mjs';
import { desktopServices, homeOnBus, privateBus } from './lib/desktop.mjs';
import { startCamera } from './lib/rtsp_camera.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const HOST = 'desktop-app-tests-host';

// A signed-in app on `bus` whose page calls itself HOST; the session is seeded before it
// starts. `prepare(home)` runs before the app starts.
async function hostingApp(standin, bus, token, prepare = () => {}) {
  const home = homeOnBus(bus);
  prepare(home);
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  const session = { token, expires_at: Math.floor(Date.now() / 1000) + 3600, user_id: 'usr_demo_0001' };
  writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify(session), { mode: 0o600 });
  const app = await startApp({ home });
  // The signed-in frame shows once the page's script has run and reported its load; a reload
  // before that would let this first load take the reload's "intentional" mark for itself.
  await waitFor('the signed-in page', () => app.exec("return !!window.__VELMORA__ && !!document.querySelector('nav, aside')"));
  return app;
}

// Gives the page its host id and the cameras' saved addresses, then loads it again so the
// camera host starts with them.
async function hostHere(app, addresses = {}) {
  await app.exec(`localStorage.setItem('velmora-host-id', arguments[0]);
    localStorage.setItem('velmora-camera-addresses', JSON.stringify(arguments[1]));
    sessionStorage.setItem('velmora-intentional-reload', '1');  // as the app's own reloads do
    window.__beforeReload = true;  // gone with the old document, which may linger a moment
    location.reload();`, HOST, addresses);
  await waitFor('the page again', () => app.exec("return !window.__beforeReload && document.readyState === 'complete' && !!document.querySelector('nav, aside')"));
}

async function createCamera(standin, token, fields) {
  const created = await standin.call('POST', '/api/cameras', {
    workflow: 'ppe', config: { intervalSec: 2 }, zone: null, discordWebhookUrl: null, notifyDesktop: true,
    hostId: HOST, hostName: 'Velmora for Linux', deviceLabel: '', ...fields,
  }, token);
  assertEqual(created.status, 200, 'camera created');
  return created.json.camera;
}

const cameraLog = async (standin) => (await standin.call('GET', '/__standin/cameras')).json;

// A camera that accepts connections and never answers: rtsp://127.0.0.1:<port>/cam.
async function silentCamera() {
  const sockets = new Set();
  let accepted = 0;
  let lastClosed = -Infinity;
  const server = createServer((socket) => {
    accepted++;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.resume();  // reads (and drops) what it is sent, so it sees the other end close
    socket.on('close', () => {
      sockets.delete(socket);
      lastClosed = performance.now();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `rtsp://viewer:s3cret@127.0.0.1:${server.address().port}/cam`,
    accepted: () => accepted,
    open: () => sockets.size,
    // When the last connection ended (performance.now()).
    lastClosed: () => lastClosed,
    stop() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

await run([
  ['a hosted network camera sends frames and heartbeats, and its alert pops up and reaches the desktop', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const desktop = await desktopServices(bus);
    const source = await startCamera();
    let app;
    try {
      const token = await standin.token();
      const camera = await createCamera(standin, token, { name: 'Yard camera' });
      app = await hostingApp(standin, bus, token);
      await hostHere(app, { [camera.id]: source.url() });

      const log = await waitFor('frames and a heartbeat', async () => {
        const l = await cameraLog(standin);
        return l.frames.length >= 2 && l.heartbeats.length >= 1 && l;
      }, 120000, 250);
      assert(log.frames.every((f) => f.cameraId === camera.id && f.hostId === HOST), JSON.stringify(log.frames));
      assertEqual(log.heartbeats[0].status, 'online', 'heartbeat');
      assertEqual(log.cameras[0].status, 'online', 'the camera on the service');

      // Under Xvfb the window always has the focus: the page is told otherwise.
      await app.exec('document.hasFocus = () => false');
      await standin.call('POST', '/__standin/cameras/frame-answer', {
        cameraId: camera.id,
        summary: { active: true, persons: 1 },
        alerts: [{ title: 'Worker without a helmet', severity: 'critical', detail: 'One person at the gate has no hard hat.' }],
      });
      await waitFor('the pop-up', () => app.exec(`const t = document.querySelector('[data-toast-id]');
        return t && t.innerText.includes('Worker without a helmet') && t.innerText.includes('Yard camera');`), 60000);
      const shown = await waitFor('the notification', () => desktop.calls().filter((c) => c.notify).map((c) => c.notify)[0], 30000);
      assertEqual([shown.summary, shown.body], ['Yard camera: Worker without a helmet', 'One person at the gate has no hard hat.']);
      mkdirSync(shots, { recursive: true });
      await app.screenshot(join(shots, 'app-camera-alert.png'));

      // The camera's address (it may hold credentials) never reached the service or the log.
      const requests = JSON.stringify(await standin.requests());
      assert(!requests.includes('rtsp://'), 'the address reached the service');
      const diagnostics = readFileSync(join(app.home.dataDir, 'diagnostics', 'app.log'), 'utf8');
      assert(!diagnostics.includes('rtsp://'), 'the address was logged');
    } finally {
      await app?.close();
      source.stop();
      desktop.stop();
      bus.stop();
      standin.stop();
    }
  }],
  ['a hosted network camera of a motion-gated workflow sees its picture move and sends frames of it', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const source = await startCamera();
    let app;
    try {
      const token = await standin.token();
      const camera = await createCamera(standin, token, { name: 'Gate camera', workflow: 'intrusion', config: { intervalSec: 2 } });
      app = await hostingApp(standin, bus, token);
      await hostHere(app, { [camera.id]: source.url() });
      // Past the first frame, only motion in the picture (the test camera's moving ball) sends one.
      const log = await waitFor('frames after motion', async () => {
        const l = await cameraLog(standin);
        return l.frames.length >= 4 && l;
      }, 120000, 250);
      for (const f of log.frames) assertEqual([f.width, f.height], [320, 240], 'the frame\'s picture');
    } finally {
      await app?.close();
      source.stop();
      bus.stop();
      standin.stop();
    }
  }],
  ['a hosted network camera whose stream stops sends no picture twice, and its card says the stream was interrupted', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const source = await startCamera();
    let app;
    try {
      const token = await standin.token();
      const camera = await createCamera(standin, token, { name: 'Quay camera' });
      app = await hostingApp(standin, bus, token);
      await hostHere(app, { [camera.id]: source.url() });
      await waitFor('frames of the moving stream', async () => (await cameraLog(standin)).frames.length >= 2, 120000, 250);
      await app.clickElement("//a[contains(., 'Cameras')]");
      source.stop();
      const interrupted = `const card = [...document.querySelectorAll('button')].find((b) => b.innerText.includes('Quay camera'));
        return !!card && card.innerText.includes("The camera's stream was interrupted. Reconnecting…");`;
      await waitFor('the card of the interrupted stream', () => app.exec(interrupted), 60000, 250);
      const digests = (await cameraLog(standin)).frames.map((f) => f.digest);
      assertEqual(new Set(digests).size, digests.length, 'pictures sent');
    } finally {
      await app?.close();
      source.stop();
      bus.stop();
      standin.stop();
    }
  }],
  // (Under WebDriver, WebKit's automation answers capture requests itself, so the shell's
  // permission handler is not asked here; its decisions have unit tests.)
  ['a hosted webcam opens WebKit\'s stand-in camera and sends frames and heartbeats', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    let app;
    try {
      const token = await standin.token();
      const camera = await createCamera(standin, token, { name: 'Desk webcam', workflow: 'fall' });
      app = await hostingApp(standin, bus, token);
      await hostHere(app);
      await waitFor('frames from the webcam', async () => {
        const l = await cameraLog(standin);
        return l.frames.length >= 1 && l.heartbeats.some((h) => h.cameraId === camera.id && h.status === 'online');
      }, 120000, 250);
    } finally {
      await app?.close();
      bus.stop();
      standin.stop();
    }
  }],
  ['the window answers at once while a camera that never answers connects and reconnects', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const silent = await silentCamera();
    let app;
    try {
      const token = await standin.token();
      const camera = await createCamera(standin, token, { name: 'Silent camera' });
      let loop;
      app = await hostingApp(standin, bus, token, (home) => (loop = watchMainLoop(home)));
      await hostHere(app, { [camera.id]: silent.url });
      // The hosted camera connects as the page starts; from here the app's main loop is watched.
      await waitFor('the hosted camera to connect', () => silent.accepted() >= 1, 60000);
      loop.reset();
      // The window is used all along; round trips that overlap a connect are counted.
      let trips = 0;
      app.onRoundTrip((what, ms) => {
        if (silent.open() === 0 && silent.lastClosed() < performance.now() - ms) return;
        trips++;
      });
      const pages = ["//a[contains(., 'Cameras')]", "//a[contains(., 'Alerts')]"];
      let page = 0;
      const clickAround = async () => {
        await app.clickElement(pages[page++ % pages.length]);
        await app.bodyText();
      };
      // Through its first connect, which fails when ffmpeg gives up on the silent camera.
      while (silent.open() > 0) await clickAround();

      // The wizard's connect: the window stays usable, and the connect still fails with its
      // sentence in time.
      await app.clickElement(pages[0]);
      // The wizard's own buttons ("PPE check" is on the camera's card too).
      for (const [label, within] of [['Add camera', 'main'], ['Workplace safety', '[role="dialog"]'],
        ['PPE check', '[role="dialog"]'], ['Continue', '[role="dialog"]'], ['Network address', '[role="dialog"]']]) {
        await waitFor(`the button "${label}"`, () => app.exec(`const b = [...document.querySelectorAll(arguments[1] + ' button')]
            .find((e) => e.textContent.includes(arguments[0]) && !e.disabled);
          if (b) b.click();
          return !!b;`, label, within));
      }
      await waitFor('the address field', () => app.exec('return !!document.querySelector(\'input[placeholder^="rtsp://"]\')'));
      await app.typeInto('input[placeholder^="rtsp://"]', silent.url);
      const connectedAt = Date.now();
      await app.clickElement("//button[normalize-space(.)='Connect']");
      const sentence = 'Couldn\'t connect to the camera (ffmpeg exited: exit status: 1). Check the address and credentials.';
      let seen = false;
      while (!seen && Date.now() - connectedAt < 20000) {
        await app.clickElement('[role="dialog"] input[placeholder^="rtsp://"]');
        seen = await app.exec("return document.querySelector('[role=\"dialog\"]').innerText.includes(arguments[0])", sentence);
      }
      assert(seen, 'the wizard never showed the sentence');
      const failedAfter = Date.now() - connectedAt;
      assert(failedAfter < 13000, `the connect failed only after ${failedAfter} ms`);
      await app.clickElement('[role="dialog"] button[aria-label="Close"]');
      await waitFor('the wizard to close', () => app.exec(`const stop = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stop');
        if (stop) stop.click();
        return !document.querySelector('[role="dialog"]');`));

      // The hosted camera tries again 30 s after its failure: through that reconnect too.
      const before = silent.accepted();
      const until = Date.now() + 45000;
      while (silent.accepted() === before && Date.now() < until) await clickAround();
      assert(silent.accepted() > before, 'the hosted camera never reconnected');
      while (silent.open() > 0) await clickAround();
      app.onRoundTrip(null);
      // A connect made on the main thread froze the window for as long as ffmpeg waited (8 s);
      // a busy machine delays the loop far less than a second.
      const stall = loop.longestStallMs();
      assert(stall < 1000, `the main loop stalled for ${Math.round(stall)} ms during the connects`);
      assert(trips >= 10, `only ${trips} round trips during the connects`);
    } finally {
      await app?.close();
      silent.stop();
      bus.stop();
      standin.stop();
    }
  }],
  ['a local RTSP camera connected through the wizard plays on the cameras page and sends frames', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const source = await startCamera();
    let app;
    try {
      const token = await standin.token();
      app = await hostingApp(standin, bus, token);
      await hostHere(app);
      await app.clickElement("//a[contains(., 'Cameras')]");
      await waitFor('the cameras page', () => app.exec("return document.body.innerText.includes('Connect your first camera')"));
      await app.clickButton('Add camera');
      await app.clickButton('Workplace safety');
      await app.clickButton('PPE check');
      await app.clickButton('Continue');
      await app.clickButton('Network address');
      await app.typeInto('input[placeholder^="rtsp://"]', source.url());
      await app.clickElement("//button[normalize-space(.)='Connect']");
      const previewPlays = `const v = document.querySelector('[data-testid="wizard-preview"] video');
        return !!v && v.readyState >= 2 && v.videoWidth > 0;`;
      await waitFor('the preview of the test connection', () => app.exec(previewPlays), 90000, 250);
      await app.typeInto('input[placeholder="Site entrance"]', 'Yard camera');
      for (let i = 0; i < 3; i++) await app.clickButton('Continue');
      await app.clickButton('Start watching');

      const cardPlays = `const card = [...document.querySelectorAll('button')].find((b) => b.innerText.includes('Yard camera'));
        const v = card && card.querySelector('video');
        return !!v && v.readyState >= 2 && v.videoWidth > 0 && card.innerText.includes('Watching');`;
      await waitFor('the live picture on the cameras page', () => app.exec(cardPlays), 120000, 250);
      const log = await waitFor('frames of the new camera', async () => {
        const l = await cameraLog(standin);
        return l.cameras.length === 1 && l.frames.length >= 1 && l;
      }, 120000, 250);
      const [camera] = log.cameras;
      assertEqual([camera.name, camera.workflow, camera.hostId, camera.deviceLabel], ['Yard camera', 'ppe', HOST, 'Network camera']);
      assert(log.frames.every((f) => f.cameraId === camera.id), JSON.stringify(log.frames));
      // The address stays on this computer, kept for the new camera only.
      const saved = JSON.parse(await app.exec("return localStorage.getItem('velmora-camera-addresses')"));
      assertEqual(saved, { [camera.id]: source.url() });
      assert(!JSON.stringify(await standin.requests()).includes('rtsp://'), 'the address reached the service');
      mkdirSync(shots, { recursive: true });
      await app.screenshot(join(shots, 'app-camera-wizard.png'));
    } finally {
      await app?.close();
      source.stop();
      bus.stop();
      standin.stop();
    }
  }],
]);
