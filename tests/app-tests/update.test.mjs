// Self-update of the real app: the test build installed for the user (`cmake --install` with
// the prefix ~/.local of a home of its own, as scripts/install does) finds a release on the
// stand-in, installs it over itself (from the banner too) and starts again; a tampered archive
// is refused and leaves the program file as it was.
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { appBinary, appPids, assert, assertEqual, freshHome, run, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';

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
  assertEqual(lines.slice(at, next), ['[update] installed, restarting', '[app] quit'], 'the lines of the restart');
  // The same process runs the new file.
  await waitFor('the restarted program', () => {
    const running = readFileSync(join(home.dataDir, 'diagnostics', 'running'), 'utf8');
    return running.endsWith(` pid ${pid}`) && appPids(home, program).includes(pid);
  });
  assertEqual(lines.filter((l) => l === '[app] quit').length, 1, 'quit lines');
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
  ['an installed update whose file cannot be started leaves the app running and says so', async () => {
    const standin = await startStandin();
    // Signed and in place like any release, but no program the system can start.
    const broken = join(freshHome().root, 'broken');
    const brokenBytes = Buffer.concat([Buffer.from('\x7fELF', 'latin1'), randomBytes(4096)]);
    writeFileSync(broken, brokenBytes);
    const { home, program } = await setUp(standin, { file: broken });
    let app;
    let pid;
    try {
      app = await startApp({ home, binary: program });
      [pid] = appPids(home, program);
      await waitFor('the banner', async () => (await app.bodyText()).includes('Velmora 0.1.13 is ready to install.'), 20000);
      await app.clickButton('Update & restart');
      const sentence = 'The update is installed. It takes effect the next time you start Velmora.';
      await waitFor('the sentence in the banner', async () => (await app.bodyText()).includes(sentence), 60000);
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/update-not-restarted.png`);
      assert(readFileSync(program).equals(brokenBytes), 'the program file was not replaced');
      // The same process runs on (its program file now the new one, so it is found by its pid).
      assert(alive(pid), 'the process ended');
      const lines = logOf(home);
      assertEqual(lines.slice(lines.indexOf('[update] installed, restarting')), [
        '[update] installed, restarting',
        '[app] quit',
        '[update] restart failed (Exec format error); the update takes effect at the next start',
      ], 'the lines of the failed restart');
      assert(existsSync(join(home.dataDir, 'diagnostics', 'running')), 'the run is not marked as running again');
      // The window still works: the same release installs again (over the same file) and the
      // answer is the same; the app's quit is then recorded as any other.
      assertEqual((await app.invoke('status')).ok, true, 'status');
      assertEqual((await app.invoke('check_update')).value?.version, '0.1.13', 'check again');
      const again = await app.execAsync(`const done = arguments[arguments.length - 1];
        const channel = new window.__VELMORA__.Channel(() => {});
        window.__VELMORA__.invoke('install_update', { onProgress: channel }).then((v) => done({ v }), (e) => done({ e }));`);
      assertEqual(again, { e: sentence }, 'a second install');
      assertEqual(logOf(home).filter((l) => l.startsWith('[update] restart failed')).length, 2, 'failed restarts logged');
      await app.close({ keepHome: true });
      await waitFor('the app to end', () => !alive(pid));
      assertEqual(logOf(home).at(-1), '[app] quit', 'the last line');
      assert(!existsSync(join(home.dataDir, 'diagnostics', 'running')), 'the marker stayed');
    } finally {
      if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
      await app?.close();
      home.cleanup();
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
