// Real drags from another program onto the app's window, made with the X pointer (xdotool
// drives it through XTest): the window takes drags of files itself and tells the page through
// the "drag-state" and "files-dropped" events; drags without files stay the web view's.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  appBinary,
  assert,
  assertEqual,
  freshHome,
  run,
  sleep,
  startApp,
  startStandin,
  useStandinBrowser,
  waitFor,
} from './lib/harness.mjs';

const dragSourceBinary = join(dirname(appBinary), '../tests/drag_source');
const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';

const logText = (home) => {
  try {
    return readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8');
  } catch {
    return '';
  }
};

// An X display of our own: the drags move the one pointer of the display and need the app's
// window on top, which other tests running at the same time would disturb on a shared one.
async function privateDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let number = '';
  let err = '';
  server.stdio[3].on('data', (d) => (number += d));
  server.stderr.on('data', (d) => (err += d));
  server.on('exit', (code) => (err += `\nXvfb ended (${code})`));
  await waitFor('the X display', () => number.includes('\n'), 10000, 20).catch((e) => {
    server.kill('SIGTERM');
    throw new Error(`${e.message}\n${err}`);
  });
  const stop = () => server.kill('SIGTERM');
  process.on('exit', stop); // also when a case fails before its own clean-up
  return { name: `:${number.trim()}`, stop };
}

// A fresh home whose programs use `display`.
function homeOn(display) {
  const home = freshHome();
  home.env.DISPLAY = display.name;
  delete home.env.XAUTHORITY;
  delete home.env.WAYLAND_DISPLAY;
  return home;
}

// Starts recording, in the page, the app's two drag events and the DOM's own drag events.
async function recordDragEvents(app) {
  const ok = await app.execAsync(`const done = arguments[arguments.length - 1];
    window.__dragSeen = [];
    window.__domDrags = [];
    for (const type of ['dragenter', 'dragover', 'drop'])
      document.addEventListener(type, () => window.__domDrags.push(type), true);
    // Payloads kept as the page's JSON text: WebDriver's answer does not keep key order.
    const keep = (name) => window.__VELMORA__.listen(name, (e) => window.__dragSeen.push([name, JSON.stringify(e.payload)]));
    Promise.all([keep('drag-state'), keep('files-dropped')]).then(() => done(true), (e) => done(String(e)));`);
  assert(ok === true, `listening: ${ok}`);
}

const dragEvents = async (app) => (await app.exec('return window.__dragSeen.slice()')).map(([name, json]) => [name, JSON.parse(json)]);
const domDrags = (app) => app.exec('return [...new Set(window.__domDrags)]');

// A small window of another program that drags `files` (as file addresses, or with `text`
// only as plain text; `slowMs` delays its answer with the data), placed over the app's
// top-left corner.
async function startDragSource(app, files, { text = false, slowMs = 0 } = {}) {
  const rect = await app.rect();
  const box = { x: rect.x + 30, y: rect.y + 60, width: 120, height: 90 };
  const options = [...(text ? ['--text'] : []), ...(slowMs ? ['--slow', slowMs] : [])];
  const args = [...options, box.x, box.y, box.width, box.height, ...files].map(String);
  const child = spawn(dragSourceBinary, args, { env: app.home.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor('the drag source window', () => out.includes('READY'), 10000, 20);
  return {
    box,
    lines: () => out.split('\n').filter(Boolean),
    stop: () => child.kill('SIGTERM'),
  };
}

// Moves the X pointer to (x, y) in small steps from (fromX, fromY), as a hand would.
function glide(fromX, fromY, x, y, steps = 12) {
  const chain = [];
  for (let i = 1; i <= steps; i++)
    chain.push('mousemove', String(Math.round(fromX + ((x - fromX) * i) / steps)), String(Math.round(fromY + ((y - fromY) * i) / steps)), 'sleep', '0.04');
  return chain;
}

function xdotool(app, chain) {
  execFileSync('xdotool', chain, { env: app.home.env, stdio: ['ignore', 'ignore', 'inherit'] });
}

// A real drag from the source window onto the middle of the app's window. `whileOver` runs
// while the pointer holds the drag there; `drop: false` carries it back to the source and lets
// go there instead (the drag leaves the app without a drop).
async function dragOntoApp(app, source, { drop = true, whileOver } = {}) {
  const rect = await app.rect();
  const start = { x: source.box.x + source.box.width / 2, y: source.box.y + source.box.height / 2 };
  // The middle of the part of the window that is on the screen (a small Xvfb screen cuts it).
  const [screenW, screenH] = execFileSync('xdotool', ['getdisplaygeometry'], { env: app.home.env, encoding: 'utf8' }).trim().split(/\s+/).map(Number);
  const target = {
    x: Math.round((rect.x + Math.min(rect.x + rect.width, screenW)) / 2),
    y: Math.round((rect.y + Math.min(rect.y + rect.height, screenH)) / 2),
  };
  xdotool(app, ['mousemove', String(start.x), String(start.y), 'sleep', '0.2', 'mousedown', '1', 'sleep', '0.1',
    ...glide(start.x, start.y, start.x + 20, start.y + 20, 4), ...glide(start.x + 20, start.y + 20, target.x, target.y),
    'sleep', '0.3', ...glide(target.x, target.y, target.x + 30, target.y + 10, 3)]);
  if (whileOver) await whileOver();
  if (!drop) xdotool(app, glide(target.x + 30, target.y + 10, start.x, start.y));
  xdotool(app, ['sleep', '0.1', 'mouseup', '1']);
  await waitFor('the end of the drag', () => source.lines().includes('end'), 10000, 50);
}

// Files in a fresh folder: `names` get a few bytes each.
function filesIn(names) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-drop-'));
  const paths = names.map((name, i) => {
    const path = join(dir, name);
    writeFileSync(path, Buffer.alloc(1000 * (i + 1), i + 1));
    return path;
  });
  return { dir, paths, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The events a file drop gives: "drag-state" true at least once, then false, then
// "files-dropped" with the admitted files.
function assertDropEvents(events, expectFiles) {
  const overs = events.filter(([name, p]) => name === 'drag-state' && p.over === true);
  assert(overs.length >= 1, `no drag-state {over: true} in ${JSON.stringify(events)}`);
  assert(events.every(([name, p]) => name !== 'drag-state' || JSON.stringify(Object.keys(p)) === '["over"]'), JSON.stringify(events));
  const firstFalse = events.findIndex(([name, p]) => name === 'drag-state' && p.over === false);
  assert(firstFalse > 0, `no drag-state {over: false} after the drag came over: ${JSON.stringify(events)}`);
  const tail = events.slice(firstFalse);
  assertEqual(tail.map(([name, p]) => (name === 'drag-state' ? [name, p] : [name])), [['drag-state', { over: false }], ['files-dropped']],
    'events after the drag came over');
  const dropped = tail[1][1];
  assertEqual(dropped.map((f) => [f.name, f.size, f.type, f.path]), expectFiles, 'dropped files');
  for (const f of dropped) {
    assertEqual(Object.keys(f), ['id', 'name', 'size', 'type', 'lastModified', 'path'], 'PickedFile keys');
    assert(/^[A-Za-z0-9_-]{43}$/.test(f.id), `id ${f.id}`);
  }
}

// Signs in through the stand-in's browser page, where the signed-in layout shows the drop
// indication.
async function signedInApp(standin, home) {
  useStandinBrowser(home, standin);
  const app = await startApp({ home });
  try {
    await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'));
    await app.clickButton('Sign in with Velmora');
    await waitFor('the signed-in layout', async () => (await app.bodyText()).includes('demo@velmora.localhost'), 30000);
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}

// Runs `body` with a signed-out window on a display of its own, recording its drag events,
// and the named files to drag; `drag(options)` starts the source program over those files.
async function withSignedOutWindow(names, body) {
  const files = filesIn(names);
  let display;
  let app;
  let source;
  try {
    display = await privateDisplay();
    app = await startApp({ home: homeOn(display) });
    await recordDragEvents(app);
    await body(app, files, async (options) => (source = await startDragSource(app, files.paths, options)));
  } finally {
    source?.stop();
    await app?.close();
    display?.stop();
    files.remove();
  }
}

await run([
  ['a dragged video is taken by the window and handed to the page', async () => {
    const standin = await startStandin();
    const display = await privateDisplay();
    const files = filesIn(['Harbour Walk.mp4']);
    let app;
    let source;
    try {
      app = await signedInApp(standin, homeOn(display));
      await recordDragEvents(app);
      const address = await app.url();
      source = await startDragSource(app, files.paths);
      await dragOntoApp(app, source, {
        whileOver: async () => {
          await waitFor('the drag over the window', async () => (await dragEvents(app)).length > 0, 5000, 50);
          await sleep(1500);
          mkdirSync(shots, { recursive: true });
          await app.screenshot(`${shots}/drop-overlay.png`);
          assertEqual((await dragEvents(app)).filter(([name]) => name === 'files-dropped'), [], 'nothing dropped yet');
          assert((await app.bodyText()).includes('Drop a video to upload'), 'the drop indication');
        },
      });
      const events = await waitFor('the drop', async () => {
        const seen = await dragEvents(app);
        return seen.some(([name]) => name === 'files-dropped') && seen;
      }, 5000, 50);
      assertDropEvents(events, [['Harbour Walk.mp4', 1000, 'video/mp4', files.paths[0]]]);
      assert(source.lines().includes('data text/uri-list'), `the source was not asked for the files: ${source.lines()}`);
      assertEqual(await domDrags(app), [], 'DOM drag events seen by the page');
      await waitFor('the drop indication to go', async () => !(await app.bodyText()).includes('Drop a video to upload'), 3000);
      await sleep(300);
      assertEqual(await app.url(), address, 'the view\'s address');
      assert(logText(app.home).includes('[files] dropped 1 path(s), 1 video(s)'), 'the drop\'s log line');
    } finally {
      source?.stop();
      await app?.close();
      standin.stop();
      display.stop();
      files.remove();
    }
  }],
  // Drops on a signed-out window: the files, how long the source takes to hand them over,
  // the admitted ones as [name, size, type, index of the path] and the log line.
  ...[
    ['of a video and a text file dropped together only the video is admitted', ['notes.txt', 'clip.MOV'], 0,
      [['clip.MOV', 2000, 'video/quicktime', 1]], 'dropped 2 path(s), 1 video(s)'],
    ['a drop from a source slow to hand over its files is not taken for a leave', ['a.mkv', 'b.ts'], 400,
      [['a.mkv', 1000, 'video/x-matroska', 0], ['b.ts', 2000, 'video/mp2t', 1]], 'dropped 2 path(s), 2 video(s)'],
  ].map(([name, names, slowMs, admitted, logLine]) => [name, async () => {
    await withSignedOutWindow(names, async (app, files, drag) => {
      const source = await drag({ slowMs });
      await dragOntoApp(app, source);
      await waitFor('the drop', async () => (await dragEvents(app)).some(([event]) => event === 'files-dropped'), 5000, 50);
      await sleep(300); // nothing more may follow
      assertDropEvents(await dragEvents(app), admitted.map(([n, size, type, i]) => [n, size, type, files.paths[i]]));
      assert(logText(app.home).includes(`[files] ${logLine}`), 'the drop\'s log line');
    });
  }]),
  ['a drag of files that leaves the window again drops nothing', async () => {
    await withSignedOutWindow(['clip.webm'], async (app, files, drag) => {
      const source = await drag();
      await dragOntoApp(app, source, { drop: false });
      await sleep(500);
      const events = await dragEvents(app);
      assert(events.length >= 2 && events.slice(0, -1).every(([, p]) => p.over === true), JSON.stringify(events));
      assertEqual(events.at(-1), ['drag-state', { over: false }], 'the last event');
      assert(!logText(app.home).includes('[files] dropped'), 'a drop was logged');
    });
  }],
  ['a drag of plain text only is left to the web view', async () => {
    await withSignedOutWindow(['clip.mp4'], async (app, files, drag) => {
      const address = await app.url();
      const source = await drag({ text: true });
      await dragOntoApp(app, source);
      await sleep(500);
      assertEqual(await dragEvents(app), [], 'app drag events');
      // The web view had the drag: the page saw it as its own DOM drag.
      assert((await domDrags(app)).includes('dragenter'), `DOM drag events: ${await domDrags(app)}`);
      assertEqual(await app.url(), address, 'the view\'s address');
      assert(!logText(app.home).includes('[files] dropped'), 'a drop was logged');
    });
  }],
]);
