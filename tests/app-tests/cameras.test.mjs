// This computer as a camera host, in the real app against the stand-in: a network camera
// (the local RTSP camera) and WebKit's stand-in webcam are watched, send frames and
// heartbeats, and an alert the service raises pops up and reaches the desktop's
// notification service on a private bus; a network camera is connected through the
// connect-camera wizard and plays on the cameras page.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, run, startApp, startStandin, waitFor } from './lib/harness.mjs';
import { desktopServices, homeOnBus, privateBus } from './lib/desktop.mjs';
import { startCamera } from './lib/rtsp_camera.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const HOST = 'desktop-app-tests-host';

// A signed-in app on `bus` whose page calls itself HOST; the session is seeded before it
// starts.
async function hostingApp(standin, bus, token) {
  const home = homeOnBus(bus);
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
    location.reload();`, HOST, addresses);
  await waitFor('the page again', () => app.exec("return document.readyState === 'complete' && !!document.querySelector('nav, aside')"));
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
      }, 40000, 250);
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
        return t && t.innerText.includes('Worker without a helmet') && t.innerText.includes('Yard camera');`), 20000);
      const shown = await waitFor('the notification', () => desktop.calls().filter((c) => c.notify).map((c) => c.notify)[0], 10000);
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
      }, 40000, 250);
    } finally {
      await app?.close();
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
      await waitFor('the preview of the test connection', () => app.exec(previewPlays), 30000, 250);
      await app.typeInto('input[placeholder="Site entrance"]', 'Yard camera');
      for (let i = 0; i < 3; i++) await app.clickButton('Continue');
      await app.clickButton('Start watching');

      const cardPlays = `const card = [...document.querySelectorAll('button')].find((b) => b.innerText.includes('Yard camera'));
        const v = card && card.querySelector('video');
        return !!v && v.readyState >= 2 && v.videoWidth > 0 && card.innerText.includes('Watching');`;
      await waitFor('the live picture on the cameras page', () => app.exec(cardPlays), 40000, 250);
      const log = await waitFor('frames of the new camera', async () => {
        const l = await cameraLog(standin);
        return l.cameras.length === 1 && l.frames.length >= 1 && l;
      }, 40000, 250);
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
