// Self-update of the real app: the test build installed for the user (`cmake --install` with
// the prefix ~/.local of a home of its own, as scripts/install does) finds a release on the
// stand-in, installs it over itself (from the banner too) and starts again; archives that
// cannot start here and a tampered archive are refused and leave the program file as it was;
// an update that ends before its start-up gets the previous program back.
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { appBinary, appPids, assert, assertEqual, freshHome, run, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';
import { startCamera } from './lib/rtsp_camera.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';

// A home with the program installed in its ~/.local, and a byte-different copy published as 0.1.13.
async function setUp(standin, publish = {}) {
  const home = freshHome();
  const build = dirname(dirname(appBinary));
  execFileSync('cmake', ['--install', build, '--prefix', join(home.root, '.local')], { stdio: 'ignore' });
  const program = join(home.root, '.local', 'bin', 'velmora-desktop');
  assert(readFileSync(program).equals(readFileSync(appBinary)), 'the installed program');
  const release = join(home.root, 'release');
  const archive = Buffer.concat([readFileSync(appBinary), Buffer.from(`\nrelease ${randomBytes(8).toString('hex')}\n`)]);
  writeFileSync(release, archive);
  const published = await standin.call('POST', '/__standin/update', { version: '0.1.13', notes: 'Faster uploads.', file: release, ...publish });
  assertEqual(published.status, 200, 'publishing');
  return { home, program, archive };
}

// A copy of the app with `from` replaced by `to` (of the same length) where it first stands:
// for the names below, in the table of names the loader reads.
function appWith(from, to) {
  const bytes = Buffer.from(readFileSync(appBinary));
  const at = bytes.indexOf(from, 0, 'latin1');
  assert(at >= 0 && from.length === to.length, `${from} in the app`);
  bytes.write(to, at, 'latin1');
  return bytes;
}

// A copy of the app whose loader is a script. Its loader's name, in the program header that
// gives it, is replaced by the script's (no longer than the original), the rest of the field
// filled with zero bytes.
function brokenLoader() {
  const bytes = Buffer.from(readFileSync(appBinary));
  const dir = mkdtempSync('/tmp/vl-');
  const loader = join(dir, 'ld');
  writeFileSync(loader, '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  const phoff = Number(bytes.readBigUInt64LE(0x20));
  const size = bytes.readUInt16LE(0x36);
  for (let i = 0; i < bytes.readUInt16LE(0x38); i++) {
    const at = phoff + i * size;
    if (bytes.readUInt32LE(at) !== 3) continue;  // PT_INTERP
    const offset = Number(bytes.readBigUInt64LE(at + 8));
    const length = Number(bytes.readBigUInt64LE(at + 0x20));
    assert(loader.length < length, `the loader's name ${loader} is too long`);
    bytes.fill(0, offset, offset + length);
    bytes.write(loader, offset, 'latin1');
    return { dir, bytes };
  }
  throw new Error('the app names no loader');
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const logOf = (home) => {
  try {
    return readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8').split('\n').filter(Boolean).map((l) => l.slice(l.indexOf(' [') + 1));
  } catch {
    return [];
  }
};

// The install replaced the program file, logged its restart and the same process started again
// as the new file; the restarted program is then ended.
async function expectRestartInto({ home, program, archive, pid }) {
  await waitFor('the new program file', () => readFileSync(program).equals(archive), 60000);
  await waitFor('the new start', () => {
    const lines = logOf(home);
    const at = lines.indexOf('[update] installed, restarting');
    return at >= 0 && lines.slice(at + 1).some((l) => l.startsWith('[app] start version'));
  }, 30000);
  const lines = logOf(home);
  const at = lines.indexOf('[update] installed, restarting');
  const next = lines.findIndex((l, i) => i > at && l.startsWith('[app] start version'));
  // The install's own clean exit, then the exit steps' one.
  assertEqual(lines.slice(at, next), ['[update] installed, restarting', '[app] quit', '[app] quit'], 'the lines of the restart');
  // The same process runs the new file.
  await waitFor('the restarted program', () => {
    const running = readFileSync(join(home.dataDir, 'diagnostics', 'running'), 'utf8');
    return running.endsWith(` pid ${pid}`) && appPids(home, program).includes(pid);
  });
  assertEqual(lines.filter((l) => l === '[app] quit').length, 2, 'quit lines');
  // The previous program stayed beside the new one until the new one had started.
  await waitFor('the previous program swept', () => readdirSync(dirname(program)).every((n) => !n.includes('.update-')));
  process.kill(pid, 'SIGTERM');
  await waitFor('the restarted program to end', () => !appPids(home, program).includes(pid));
}

// Two ways to start the install of the published release in an app that runs the copy.
const installs = [
  ['a published update is installed and the app starts again as the new file', async (app) => {
    assertEqual(await app.invoke('check_update'), { ok: true, value: { version: '0.1.13', notes: 'Faster uploads.' } }, 'check');
    // The install is never answered: the program restarts.
    await app.exec(`window.__progress = [];
      const channel = new window.__VELMORA__.Channel((n) => window.__progress.push(n));
      window.__VELMORA__.invoke('install_update', { onProgress: channel }).then(
        () => { window.__installed = 'answered'; }, (e) => { window.__installed = e; });
      return true;`);
  }],
  ['the banner announces the published update, and "Update & restart" installs it', async (app) => {
    await waitFor('the banner', async () => {
      const text = await app.bodyText();
      return text.includes('Sign in with Velmora') && text.includes('Velmora 0.1.13 is ready to install.') && text.includes('Faster uploads.');
    }, 20000);
    await sleep(2000); // the web view's snapshot can lag the page by a moment under Xvfb
    mkdirSync(shots, { recursive: true });
    await app.screenshot(`${shots}/update-banner.png`);
    await app.clickButton('Update & restart');
  }],
];

await run([
  ...installs.map(([name, install]) => [name, async () => {
    const standin = await startStandin();
    const { home, program, archive } = await setUp(standin);
    let app;
    try {
      app = await startApp({ home, binary: program });
      const [pid] = appPids(home, program);
      assert(pid, 'the copy runs');
      await install(app);
      await expectRestartInto({ home, program, archive, pid });
    } finally {
      for (const left of appPids(home, program)) process.kill(left, 'SIGKILL');
      await app?.close();
      standin.stop();
    }
  }]),
  // Refused before anything changes: no restart is tried, and one line says why.
  ...[
    ['a signed "ELF" that is no program', () => Buffer.concat([Buffer.from('\x7fELF', 'latin1'), randomBytes(4096)]),
      /built for another kind of machine/],
    ['a program that needs a library missing here', () => appWith('libcurl.so.4', 'libcurq.so.4'),
      /libcurq\.so\.4: cannot open shared object file/],
    ['a program that needs a newer C library', () => appWith('GLIBC_2.34', 'GLIBC_2.99'),
      /version `GLIBC_2\.99' not found/],
    ['a program whose loader is not this machine\'s', brokenLoader, /is not this machine's loader/],
  ].map(([label, archive, logged]) => [`an update that cannot start (${label}) is refused, the program file stays and cameras still connect`, async () => {
    const standin = await startStandin();
    const fake = archive();
    const broken = join(fake.dir ?? freshHome().root, 'broken');
    writeFileSync(broken, fake.bytes ?? fake);
    const { home, program } = await setUp(standin, { file: broken });
    const before = readFileSync(program);
    let app;
    let pid;
    let camera;
    try {
      app = await startApp({ home, binary: program });
      [pid] = appPids(home, program);
      camera = await startCamera();
      await waitFor('the banner', async () => (await app.bodyText()).includes('Velmora 0.1.13 is ready to install.'), 20000);
      await app.clickButton('Update & restart');
      const sentence = "This update can't start on this computer, so it was not installed.";
      await waitFor('the sentence in the banner', async () => (await app.bodyText()).includes(sentence), 60000);
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/update-cannot-start.png`);
      assert(readFileSync(program).equals(before), 'the program file changed');
      assertEqual(readdirSync(dirname(program)).filter((n) => n.includes('.update-')), [], 'files left beside the program');
      assert(alive(pid), 'the process ended');
      const got = logOf(home).filter((l) => l.startsWith('[update]'));
      assert(got.length === 1 && got[0].startsWith("[update] not installed: 0.1.13 can't start here (") && logged.test(got[0]),
        `the lines of the update: ${JSON.stringify(got)}`);
      assert(existsSync(join(home.dataDir, 'diagnostics', 'running')), 'the run is not marked as running');
      // The window still works, and a camera connects.
      assertEqual((await app.invoke('status')).ok, true, 'status');
      const connected = await app.invoke('rtsp_start', { cameraId: 'cam-after-update', url: camera.url() });
      assert(connected.ok, `the camera: ${JSON.stringify(connected)}`);
      assertEqual((await app.invoke('rtsp_stop', { cameraId: 'cam-after-update' })).ok, true, 'rtsp_stop');
      // The program file still starts: the app's quit is recorded as any other.
      await app.close({ keepHome: true });
      await waitFor('the app to end', () => !alive(pid));
      assertEqual(logOf(home).at(-1), '[app] quit', 'the last line');
      assert(!existsSync(join(home.dataDir, 'diagnostics', 'running')), 'the marker stayed');
      app = await startApp({ home, binary: program });
      assert(appPids(home, program).length === 1, 'the program file starts again');
    } finally {
      camera?.stop();
      if (fake.dir) rmSync(fake.dir, { recursive: true, force: true });
      if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
      await app?.close();
      home.cleanup();
      standin.stop();
    }
  }]),
  // A program that passes every check, yet ends before the app's start-up: the statically
  // linked test program, which ends at once. The watch over its first start puts the previous
  // program back and starts it again.
  ['an update that ends before its start-up gets the previous program back, started again', async () => {
    const standin = await startStandin();
    const early = join(dirname(dirname(appBinary)), 'tests', 'update-fixture-static');
    const { home, program } = await setUp(standin, { file: early });
    const before = readFileSync(program);
    let app;
    try {
      app = await startApp({ home, binary: program });
      const [pid] = appPids(home, program);
      await waitFor('the banner', async () => (await app.bodyText()).includes('Velmora 0.1.13 is ready to install.'), 20000);
      await app.clickButton('Update & restart');
      const back = '[update] the installed update did not start; the previous program was put back and started';
      await waitFor('the previous program started again', () => {
        const lines = logOf(home);
        const installed = lines.indexOf('[update] installed, restarting');
        const at = lines.indexOf(back);
        return installed >= 0 && at > installed && lines[at - 1].startsWith('[app] start version');
      }, 60000);
      assert(readFileSync(program).equals(before), 'the program file is not the previous program');
      assertEqual(readdirSync(dirname(program)).filter((n) => n.includes('.update-')), [], 'files left beside the program');
      await waitFor('the previous program runs', () => appPids(home, program).some((p) => p !== pid), 30000);
      const lines = logOf(home);
      assertEqual(lines.filter((l) => l === back).length, 1, 'lines saying so');
    } finally {
      for (const left of appPids(home, program)) process.kill(left, 'SIGKILL');
      await app?.close();
      standin.stop();
    }
  }],
  ['a tampered archive is refused and the program file stays as it was', async () => {
    const standin = await startStandin();
    const { home, program } = await setUp(standin, { tamper: true });
    let app;
    try {
      app = await startApp({ home, binary: program });
      // Straight after the start, while the page's own check may still be running: finishing
      // after our install has taken the release, it stores the release again.
      assertEqual((await app.invoke('check_update')).value?.version, '0.1.13', 'check');
      const result = await app.execAsync(`const done = arguments[arguments.length - 1];
        const seen = [];
        const channel = new window.__VELMORA__.Channel((n) => seen.push(n));
        window.__VELMORA__.invoke('install_update', { onProgress: channel }).then(
          (v) => done({ ok: true, v, seen }), (e) => done({ ok: false, e, seen }));`);
      assertEqual([result.ok, result.e], [false, 'The update could not be downloaded or verified. Please try again.'], 'install');
      assert(result.seen.length > 0 && !result.seen.includes(100), `progress ${JSON.stringify(result.seen.slice(-3))}`);
      assert(readFileSync(program).equals(readFileSync(appBinary)), 'the program file changed');
      assert(!logOf(home).some((l) => l.startsWith('[update]')), 'an update was logged');
      // Once the banner shows, the page's own check is over and nothing else stores a release.
      await waitFor('the banner', async () => (await app.bodyText()).includes('Velmora 0.1.13 is ready to install.'), 20000);
      // A channel reference the page never made: the progress sent on it reaches no one, and
      // the install is answered all the same.
      assertEqual((await app.invoke('check_update')).value?.version, '0.1.13', 'check again');
      const unknownChannel = { onProgress: '__CHANNEL__:1' };
      assertEqual(await app.invoke('install_update', unknownChannel),
        { ok: false, error: 'The update could not be downloaded or verified. Please try again.' }, 'install with progress to no channel');
      assertEqual(await app.invoke('install_update', unknownChannel), { ok: false, error: 'Check for updates again.' }, 'install after it');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
]);
