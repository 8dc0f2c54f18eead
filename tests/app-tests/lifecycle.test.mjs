// Start, second start and termination of the real binary.
import { spawn } from 'node:child_process';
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
