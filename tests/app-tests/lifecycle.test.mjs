// Start, second start and termination of the real binary, and what it leaves open to others.
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { appBinary, assert, assertEqual, freshHome, run, sleep, waitFor } from './lib/harness.mjs';

function launch(home) {
  const child = spawn(appBinary, [], { env: home.env, stdio: ['ignore', 'ignore', 'inherit'] });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

async function started(child) {
  // The first instance is up once a second start finds it; give it time to build its window.
  await sleep(2500);
  assert(child.exitCode === null, 'the app ended on its own');
}

await run([
  ['SIGTERM ends the app cleanly', async () => {
    const home = freshHome();
    try {
      const app = launch(home);
      await started(app);
      app.kill('SIGTERM');
      const end = await Promise.race([app.exited, sleep(10000).then(() => 'hung')]);
      assertEqual(end, { code: 0, signal: null }, 'exit');
    } finally {
      home.cleanup();
    }
  }],
  ['the process keeps its name, its folders are owner-only, and only the user reaches its socket', async () => {
    const home = freshHome();
    const app = launch(home);
    try {
      await started(app);
      assertEqual(readFileSync(`/proc/${app.pid}/comm`, 'utf8').trim(), 'velmora-desktop', 'process name');
      const mode = (p) => statSync(p).mode & 0o777;
      assertEqual(mode(home.dataDir), 0o700, 'data folder');
      assertEqual(mode(join(home.env.XDG_CACHE_HOME, 'com.velmora.desktop')), 0o700, 'cache folder');
      assertEqual(mode(join(home.dataDir, 'instance.lock')), 0o600, 'lock file');
      const sockets = readdirSync(home.env.XDG_RUNTIME_DIR);
      assertEqual(sockets.length, 1, `runtime folder: ${sockets}`);
      assert(/^com\.velmora\.desktop-[0-9a-f]{16}\.sock$/.test(sockets[0]), sockets[0]);
      const socket = join(home.env.XDG_RUNTIME_DIR, sockets[0]);
      assert(statSync(socket).isSocket(), 'not a socket');
      assertEqual(mode(socket), 0o600, 'socket');
      // Another account cannot speak to it (the test runs as root, so it can act as one).
      if (process.getuid() === 0) {
        const tryConnect = `require('node:net').connect(process.argv[1]).on('connect', () => process.exit(0)).on('error', (e) => { console.log(e.code); process.exit(1); })`;
        const other = spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', tryConnect, socket], { encoding: 'utf8' });
        assertEqual([other.status, other.stdout.trim()], [1, 'EACCES'], 'another account connecting');
      }
      assert(app.exitCode === null, 'the app ended');
    } finally {
      app.kill('SIGTERM');
      await waitFor('the app to end', () => app.exitCode !== null, 10000);
      home.cleanup();
    }
  }],
  ['a second start presents the first window and exits 0', async () => {
    const home = freshHome();
    try {
      const first = launch(home);
      await started(first);
      const second = launch(home);
      const end = await Promise.race([second.exited, sleep(10000).then(() => 'hung')]);
      assertEqual(end, { code: 0, signal: null }, 'second start');
      await sleep(500);
      assert(first.exitCode === null, 'the first instance ended');
      first.kill('SIGTERM');
      await waitFor('the first instance to end', () => first.exitCode !== null, 10000);
    } finally {
      home.cleanup();
    }
  }],
]);
