// A stress run of the cameras page in the real app: this computer hosts a webcam (WebKit's
// stand-in camera) and two network cameras (local RTSP cameras), and the run opens and leaves
// the cameras page, opens and closes a camera's panel, switches between grid and map, and
// connects cameras through the wizard (failed connects, a connect with credentials, a
// reconnect, leaving half-way, adding and removing), round after round, in an order drawn from
// a seed. It counts the web content process's crashes (the shell reloads the view and the page
// files a "webview" crash item) and its hangs (a WebDriver round trip that does not come back).
// `busy` runs the app at the lowest priority beside one busy loop per core; `sampleMs` keeps the
// web content process's resident memory every so often.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { descendants, freePort, sleep, startApp, startStandin, waitFor } from './harness.mjs';

import { homeOnBus, privateBus } from './desktop.mjs';
import { startCamera } from './rtsp_camera.mjs';
import { appPid, backtraces, busyMachine, endApp, random, residentMb, watchCrashes } from './stress_process.mjs';

const HOST = 'desktop-stress-host';
const CREDENTIALS = { user: 'viewer', password: 's3cret' };

class Hang extends Error {}

/**
 * Runs the stress for `rounds` rounds or until `untilMs` has passed (whichever comes first)
 * and answers { rounds, crashes, hangs, reports, actions, notes }. `log` receives a line per
 * round and per finding. `gdb` attaches a debugger to each web content process to keep the
 * stacks of a crash; `traces` is where those and the stacks of hangs go.
 */
export async function stressCameras({
  rounds = 200,
  untilMs = Infinity,
  seed = 1,
  log = () => undefined,
  gdb = false,
  traces = '/tmp/velmora-stress',
  roundTripMs = 20000,
  dwell = [500, 4000],
  actions: only = null,
  hosted = 'both',
  stop = () => false,
  inject = null,
  busy = false,
  sampleMs = 0,
  previewMs = 4000,
} = {}) {
  const rnd = random(seed);
  const standin = await startStandin();
  const bus = await privateBus();
  const plain = await startCamera();
  const guarded = await startCamera(CREDENTIALS);
  const closedPort = await freePort();
  const result = { rounds: 0, crashes: 0, hangs: 0, reports: 0, actions: {}, notes: [], memory: [] };
  const watchers = new Map();
  const nice = busy ? 19 : 0;
  let loops = null;
  let sampler = null;
  let app;
  try {
    const token = await standin.token();
    const create = async (fields) => {
      const made = await standin.call('POST', '/api/cameras', {
        workflow: 'ppe', config: { intervalSec: 2 }, zone: null, discordWebhookUrl: null, notifyDesktop: false,
        hostId: HOST, hostName: 'Velmora for Linux', deviceLabel: 'Network camera', ...fields,
      }, token);
      if (made.status !== 200) throw new Error(`camera not created: ${made.status}`);
      return made.json.camera;
    };
    const addresses = {};
    if (hosted !== 'network') await create({ name: 'Desk webcam', workflow: 'fall', deviceLabel: '' });
    if (hosted !== 'webcam') {
      addresses[(await create({ name: 'Yard camera' })).id] = plain.url();
      addresses[(await create({ name: 'Gate camera' })).id] = guarded.url(`${CREDENTIALS.user}:${CREDENTIALS.password}@`);
    }

    const home = homeOnBus(bus);
    mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify({
      token, expires_at: Math.floor(Date.now() / 1000) + 24 * 3600, user_id: 'usr_demo_0001',
    }), { mode: 0o600 });
    app = await startApp({ home, nice });
    const diag = join(home.dataDir, 'diagnostics');
    const appLog = () => {
      try {
        return readFileSync(join(diag, 'app.log'), 'utf8');
      } catch {
        return '';
      }
    };
    // Every crash item seen (the crash report dialog of a later start may dismiss one).
    const reported = new Set();
    const crashItems = () => {
      try {
        for (const name of readdirSync(join(diag, 'crashes'))) reported.add(name);
      } catch {
        // None yet.
      }
      return reported.size;
    };
    const restarts = () => appLog().split('\n').filter((l) => l.includes('[webview] window content restarted unexpectedly')).length;

    // Where a round is (for the report of a hang).
    let stage = 'starting';
    // Every round trip has a limit: one that does not come back is a hang.
    const within = (what, promise, ms = roundTripMs) => {
      let timer;
      return Promise.race([promise, new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Hang(`${what}: no answer in ${ms} ms (${stage})`)), ms);
      })]).finally(() => clearTimeout(timer));
    };
    const exec = (script, ...args) => within('a script', app.exec(script, ...args));
    const until = async (what, script, ms = 15000, ...args) => {
      const end = Date.now() + ms;
      for (;;) {
        if (await exec(script, ...args)) return true;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(150);
      }
    };
    // Clicks the enabled button of that text (else one containing it); false without one.
    const click = (text) => exec(`const all = [...document.querySelectorAll('button')].filter((e) => !e.disabled);
      const b = all.find((e) => e.textContent.trim() === arguments[0]) ?? all.find((e) => e.textContent.includes(arguments[0]));
      if (!b) return false; b.click(); return true;`, text);
    const mustClick = async (text) => {
      const end = Date.now() + 5000;
      while (!(await click(text))) {
        if (Date.now() > end) {
          const where = await exec(`return (document.body.innerText.match(/Step [0-9] of 5/) ?? [''])[0]`);
          throw new Error(`no button "${text}"${where ? ` (${where})` : ''}`);
        }
        await sleep(100);
      }
    };
    const go = (path) => exec(`const a = document.querySelector('a[href="' + arguments[0] + '"]');
      if (!a) return false; a.click(); return true;`, path);
    const setInput = (selector, value) => exec(`const el = document.querySelector(arguments[0]);
      if (!el) return false;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;`, selector, value);
    const escape = () => exec(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))`);
    const dwellFor = () => sleep(rnd.int(dwell[0], dwell[1]));
    const onCameras = () => exec(`return location.pathname === '/dashboard/cameras'`);
    const toCameras = async () => {
      if (await onCameras()) return;
      if (!(await go('/dashboard/cameras'))) throw new Error('no Cameras link');
      await until('the cameras page', `return document.body.innerText.includes('Watching')`);
    };
    const cardNames = () => exec(`return [...document.querySelectorAll('main button, button')]
      .filter((b) => b.querySelector('.aspect-video')).map((b) => b.querySelector('.truncate')?.textContent ?? '')`);
    const wizardOpen = () => exec(`return [...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Connect a camera')`);
    const closeWizard = async () => {
      if (!(await wizardOpen())) return;
      await exec(`const d = [...document.querySelectorAll('[role=dialog]')].find((e) => e.querySelector('h2')?.textContent === 'Connect a camera');
        d?.querySelector('button[aria-label=Close]')?.click();`);
      await sleep(200);
      await click('Stop');
      await until('the wizard to close', `return ![...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Connect a camera')`, 5000);
    };
    const added = [];
    // Cameras → Add camera → Workplace safety → PPE check → Continue: the wizard's camera step.
    const toCameraStep = async () => {
      await toCameras();
      await mustClick('Add camera');
      await mustClick('Workplace safety');
      await until('the workflows', `return !!document.querySelector('[role=radio]')`, 5000);
      await exec(`[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('PPE check'))?.click()`);
      await mustClick('Continue');
    };

    // One connect in the wizard's camera step: answers 'failed' or 'playing'.
    const connectOnce = async (url) => {
      if (!(await setInput('input[placeholder^="rtsp://"]', url))) throw new Error('no address field');
      if (!(await click('Reconnect'))) await mustClick('Connect');
      await until('the connect to end', `const t = document.querySelector('[data-testid="wizard-preview"]')?.innerText ?? '';
        return !t.includes('Connecting');`, 30000);
      const playing = `const v = document.querySelector('[data-testid="wizard-preview"] video');
        return !!v && v.readyState >= 2 && v.videoWidth > 0;`;
      const failed = `return /Couldn't connect/.test(document.querySelector('[data-testid="wizard-preview"]')?.innerText ?? '')`;
      const end = Date.now() + 30000;
      while (Date.now() < end) {
        if (await exec(playing)) return 'playing';
        if (await exec(failed)) return 'failed';
        await sleep(150);
      }
      return 'neither';
    };
    const badAddresses = () => [
      `rtsp://127.0.0.1:${closedPort}/cam`,
      guarded.url('viewer:wrong@'),
      guarded.url(),
      plain.url('', '/no-such-stream'),
    ];

    const ACTIONS = {
      // The cameras page opened, looked at for a while, and left.
      async visit() {
        await toCameras();
        await dwellFor();
        await go(rnd.pick(['/dashboard', '/dashboard/alerts']));
        await sleep(rnd.int(100, 1500));
      },
      // A camera's panel opened and closed (the same picture in the card and the panel).
      async panel() {
        await toCameras();
        const names = (await cardNames()).filter(Boolean);
        const name = rnd.pick(names.length ? names : ['Yard camera']);
        await exec(`const b = [...document.querySelectorAll('button')].find((e) => e.querySelector('.aspect-video') && e.innerText.includes(arguments[0]));
          b?.click();`, name);
        await dwellFor();
        if (rnd.next() < 0.3) {
          // Another camera while the panel is open.
          const other = rnd.pick(names.length ? names : ['Gate camera']);
          await exec(`const b = [...document.querySelectorAll('button')].find((e) => e.querySelector('.aspect-video') && e.innerText.includes(arguments[0]));
            b?.click();`, other);
          await dwellFor();
        }
        await escape();
        await sleep(rnd.int(100, 800));
      },
      // Grid, map and back.
      async views() {
        await toCameras();
        for (let i = rnd.int(1, 3); i > 0; i--) {
          await mustClick('Map');
          await sleep(rnd.int(200, 1500));
          await mustClick('Grid');
          await sleep(rnd.int(200, 1500));
        }
      },
      // The wizard: failed connects, then a connect with credentials, maybe a reconnect, then
      // either the camera is added, or the wizard is left half-way.
      async wizard() {
        await toCameraStep();
        await mustClick('Network address');
        for (let i = rnd.int(0, 3); i > 0; i--) {
          const got = await connectOnce(rnd.pick(badAddresses()));
          if (got !== 'failed') result.notes.push(`a bad address gave "${got}"`);
        }
        const good = rnd.next() < 0.5 ? guarded.url(`${CREDENTIALS.user}:${CREDENTIALS.password}@`) : plain.url();
        if ((await connectOnce(good)) !== 'playing') {
          result.notes.push('a good address did not play');
          await closeWizard();
          return;
        }
        if (rnd.next() < 0.3) {
          await sleep(rnd.int(0, 1500));
          await connectOnce(good);
        }
        if (!(await setInput('[role=dialog] input[maxlength="60"]', `Stress ${result.rounds}`))) throw new Error('no Name field');
        const ending = rnd.next();
        if (ending < 0.3) {
          await dwellFor();
          await closeWizard();
          return;
        }
        await mustClick('Continue');
        await sleep(rnd.int(200, 2500));
        if (ending < 0.5) {
          await closeWizard();
          return;
        }
        await mustClick('Continue');
        await mustClick('Continue');
        await mustClick('Start watching');
        await until('the wizard to close', `return ![...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Connect a camera')`, 15000);
        added.push(`Stress ${result.rounds}`);
        await dwellFor();
      },
      // The webcam's preview in the wizard, then the wizard closed with "Stop" and the page left.
      async preview() {
        stage = 'opening the wizard';
        await toCameraStep();
        stage = 'waiting for the webcam preview';
        await until('the webcam preview', `const v = document.querySelector('[data-testid="wizard-preview"] video');
          return !!v && v.readyState >= 2 && v.videoWidth > 0;`, 60000);
        stage = 'the preview playing';
        await sleep(previewMs);
        stage = 'closing the wizard';
        await closeWizard();
        stage = 'after the wizard closed';
        await go('/dashboard/alerts');
        await sleep(rnd.int(200, 1000));
      },
      // The cameras page looked at for a while.
      async watch() {
        await toCameras();
        await dwellFor();
      },
      // A camera the wizard added is removed from its panel.
      async remove() {
        if (!added.length) return ACTIONS.panel();
        await toCameras();
        const name = added.shift();
        const opened = await exec(`const b = [...document.querySelectorAll('button')].find((e) => e.querySelector('.aspect-video') && e.innerText.includes(arguments[0]));
          if (!b) return false; b.click(); return true;`, name);
        if (!opened) return;
        await sleep(rnd.int(200, 2000));
        await until('the panel', `return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Remove camera'))`, 10000);
        await mustClick('Remove camera');
        await until('the confirmation', `return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === 'Remove')`, 5000);
        await exec(`[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Remove').click()`);
        await until('the camera to go', `return ![...document.querySelectorAll('button')].some((e) => e.querySelector('.aspect-video') && e.innerText.includes(arguments[0]))`, 10000, name);
      },
    };
    const weights = only ?? ['visit', 'visit', 'visit', 'panel', 'panel', 'views', 'wizard', 'wizard', 'remove'];

    const signedIn = async () => {
      await waitFor('the signed-in page', () => app.exec("return document.readyState === 'complete' && !!document.querySelector('nav, aside')"), 90000);
      if (inject) await app.exec(inject);
    };
    await signedIn();
    await app.exec(`localStorage.setItem('velmora-host-id', arguments[0]);
      localStorage.setItem('velmora-camera-addresses', JSON.stringify(arguments[1]));
      sessionStorage.setItem('velmora-intentional-reload', '1');
      location.reload();`, HOST, addresses);
    await sleep(500);
    await signedIn();
    let pid = await waitFor('the app process', () => appPid(home), 10000);
    let webPid = null;
    const followWeb = () => {
      const [current] = descendants(pid, 'WebKitWebProcess');
      if (current && current !== webPid) {
        webPid = current;
        if (gdb) {
          mkdirSync(traces, { recursive: true });
          watchers.set(current, watchCrashes(current, join(traces, `crash-${current}.txt`)));
        }
      }
    };
    followWeb();
    // The web process's first media use sets GStreamer up (a fresh home scans its plugins, slow
    // at the lowest priority): the machine gets busy once the hosted cameras play.
    const getBusy = async () => {
      if (!busy) return;
      const pictures = hosted === 'both' ? 3 : hosted === 'network' ? 2 : 1;
      await toCameras().catch(() => undefined);
      await until('the hosted cameras to play', `return document.querySelectorAll('video').length >= arguments[0]
        && [...document.querySelectorAll('video')].every((v) => v.readyState >= 2)`, 90000, pictures).catch(() => undefined);
      loops = busyMachine({ niceness: 0 });
    };
    await getBusy();
    if (sampleMs) {
      const from = Date.now();
      const sample = async () => {
        const at = Math.round((Date.now() - from) / 1000);
        const entry = { at, web: webPid && residentMb(webPid), app: residentMb(pid) };
        // What the page holds that could grow: its elements and media elements.
        entry.page = await exec(`return { nodes: document.getElementsByTagName('*').length,
          videos: document.getElementsByTagName('video').length }`).catch(() => null);
        result.memory.push(entry);
        log(`memory at ${at} s: web process ${entry.web} MB, app ${entry.app} MB, page ${JSON.stringify(entry.page)}`);
      };
      sampler = setInterval(() => void sample(), sampleMs);
    }
    const baseItems = crashItems();
    let baseRestarts = restarts();
    // WebDriver's session does not outlive its web process: after a crash or a hang the app
    // quits and starts again with the same home (its cameras, addresses and storage).
    const relaunch = async () => {
      // The reloaded page files its crash item.
      await waitFor('the page to report the restart', () => restarts() > baseRestarts, 10000).catch(() => undefined);
      await sleep(500);
      crashItems();
      for (const w of watchers.values()) w.kill('SIGKILL');
      watchers.clear();
      await endApp(app, pid);
      loops?.stop();
      loops = null;
      await sleep(500);
      app = await startApp({ home, nice });
      await signedIn();
      pid = await waitFor('the app process', () => appPid(home), 10000);
      webPid = null;
      followWeb();
      baseRestarts = restarts();
      await sleep(1000);
      await escape();  // the crash report dialog of the restart
      await getBusy();
    };
    const crashed = () => restarts() > baseRestarts || (webPid !== null && !existsSync(`/proc/${webPid}`));

    const started = Date.now();
    for (let round = 1; round <= rounds && Date.now() - started < untilMs && !stop(result); round++) {
      const action = rnd.pick(weights);
      stage = action;
      result.actions[action] = (result.actions[action] ?? 0) + 1;
      const at = Date.now();
      let failure = null;
      try {
        await ACTIONS[action]();
      } catch (e) {
        failure = e;
      }
      if (failure instanceof Hang && !crashed()) {
        result.hangs += 1;
        log(`round ${round} (${action}): hang: ${failure.message}`);
        mkdirSync(traces, { recursive: true });
        const file = join(traces, `hang-${webPid}-${round}.txt`);
        watchers.get(webPid)?.kill('SIGKILL');
        await sleep(500);
        writeFileSync(file, backtraces(webPid));
        log(`  stacks in ${file}`);
        try {
          process.kill(webPid, 'SIGKILL');
        } catch {}
        await relaunch();
      } else if (crashed() || (failure && (await sleep(1500), crashed()))) {
        result.crashes += 1;
        log(`round ${round} (${action}): the web process crashed${failure ? ` (${failure.message})` : ''}`);
        await relaunch();
      } else if (failure) {
        // A step that did not go as planned (slow machine, a picture that took long) is no finding.
        log(`round ${round} (${action}): ${failure.message}`);
        result.notes.push(`${action}: ${failure.message}`);
        await closeWizard().catch(() => undefined);
        await escape().catch(() => undefined);
      }
      result.rounds = round;
      log(`round ${round} (${action}) ${Date.now() - at} ms; crashes ${result.crashes}, hangs ${result.hangs}`);
    }
    // A crash right at the end still counts.
    await sleep(2000);
    if (crashed()) {
      result.crashes += 1;
      log('the web process crashed after the last round');
    }
    result.reports = crashItems() - baseItems;
    return result;
  } finally {
    loops?.stop();
    if (sampler) clearInterval(sampler);
    for (const w of watchers.values()) w.kill('SIGKILL');
    await app?.close();
    plain.stop();
    guarded.stop();
    bus.stop();
    standin.stop();
  }
}
