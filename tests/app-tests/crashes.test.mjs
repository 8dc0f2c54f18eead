// What a forced end and a normal quit leave behind for the next start: the "running" marker,
// the log's last line and the crash items the page is offered.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appBinary, appPids, assert, assertEqual, descendants, freshHome, run, sleep, startApp, waitFor } from './lib/harness.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const UNCLEAN_FIRST_LINE = 'Velmora closed without quitting normally (crash, force quit, or the system ended it).';

function launch(home) {
  const child = spawn(appBinary, [], { env: home.env, stdio: ['ignore', 'ignore', 'inherit'] });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

const diagDir = (home) => join(home.dataDir, 'diagnostics');
const items = (home) => {
  try {
    return readdirSync(join(diagDir(home), 'crashes')).sort();
  } catch {
    return [];
  }
};
const marker = (home) => {
  try {
    return readFileSync(join(diagDir(home), 'running'), 'utf8');
  } catch {
    return null;
  }
};

// Waits until the child has written its marker and its page has loaded.
async function up(home, child) {
  await waitFor('the app to start', () => (marker(home) || '').endsWith(` pid ${child.pid}`), 15000);
  await waitFor('the page to load', () => readFileSync(join(diagDir(home), 'app.log'), 'utf8').includes('[webview] page loaded'), 15000);
  assert(child.exitCode === null, 'the app ended on its own');
}

await run([
  ['SIGKILL leaves one unclean item naming the old pid, which the next start offers', async () => {
    const home = freshHome();
    let app;
    try {
      const first = launch(home);
      await up(home, first);
      const oldMarker = marker(home);
      first.kill('SIGKILL');
      assertEqual(await first.exited, { code: null, signal: 'SIGKILL' }, 'first run');
      assertEqual(items(home), [], 'items before the next start');

      app = await startApp({ home });
      const [pid] = appPids(home);
      assert(pid && pid !== first.pid, `the second run's pid: ${appPids(home)}`);
      await waitFor('the new marker', () => (marker(home) || '').endsWith(` pid ${pid}`));
      const found = items(home);
      assertEqual(found.length, 1, `items: ${found}`);
      assert(/^unclean-[0-9]+\.txt$/.test(found[0]), found[0]);
      const text = readFileSync(join(diagDir(home), 'crashes', found[0]), 'utf8').split('\n');
      assertEqual(text[0], UNCLEAN_FIRST_LINE, 'first line');
      assertEqual(text[1], `That session: ${oldMarker}`, 'second line');
      assert(text[1].endsWith(` pid ${first.pid}`), text[1]);
      assert(text.some((l) => l.endsWith('[webview] page loaded')), 'the old run\'s last lines are in the item');

      const pending = await app.invoke('crash_report_pending');
      assert(pending.ok, JSON.stringify(pending));
      const stat = Number(found[0].slice('unclean-'.length, -'.txt'.length));
      assertEqual(pending.value.count, 1, 'count');
      assertEqual(pending.value.kinds, ['unclean'], 'kinds');
      assertEqual(pending.value.summary, 'Velmora quit unexpectedly', 'summary');
      assert(Math.abs(pending.value.latest_ms - stat) < 5000, `latest_ms ${pending.value.latest_ms} vs ${stat}`);
      // The crash report dialog opens only when signed in: signed out, the start looks like any other.
      await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'));
      await sleep(2000); // the web view's snapshot can lag the page by a moment under Xvfb
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/after-sigkill.png`);

      // Dismissing forgets it for good.
      assertEqual(await app.invoke('crash_report_dismiss'), { ok: true, value: null }, 'dismiss');
      assertEqual(await app.invoke('crash_report_pending'), { ok: true, value: null }, 'pending after dismiss');
      assertEqual(items(home), [], 'items after dismiss');
    } finally {
      await app?.close();
      home.cleanup();
    }
  }],
  ['a web content process that dies is reloaded and leaves one "webview" item', async () => {
    const home = freshHome();
    let app;
    try {
      app = launch(home);
      await up(home, app);
      const [web] = descendants(app.pid, 'WebKitWebProcess');
      assert(web, 'no web content process');
      process.kill(web, 'SIGKILL');
      const log = () => readFileSync(join(diagDir(home), 'app.log'), 'utf8');
      await waitFor('the reloaded page to report', () => log().includes('[webview] window content restarted unexpectedly'));
      const found = items(home);
      assertEqual(found.length, 1, `items: ${found}`);
      assert(/^webview-[0-9]+\.txt$/.test(found[0]), found[0]);
      const text = readFileSync(join(diagDir(home), 'crashes', found[0]), 'utf8').trimEnd().split('\n');
      assertEqual(text[0], 'The window\'s web content restarted while Velmora was open (the WebKit content process ended, often from running out of memory).', 'first line');
      assert(/^Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ$/.test(text[1]), text[1]);
      assertEqual(text.slice(2, 4), ['', 'Last activity:'], 'the tail\'s heading');
      assert(text.at(-1).endsWith('[webview] window content restarted unexpectedly'), `the tail ends with the line: ${text.at(-1)}`);
      assert(app.exitCode === null, 'the app ended');
      assert(descendants(app.pid, 'WebKitWebProcess').some((p) => p !== web), 'a new web content process');
      app.kill('SIGTERM');
      assertEqual(await app.exited, { code: 0, signal: null }, 'quit');
    } finally {
      if (app?.exitCode === null) app.kill('SIGKILL');
      home.cleanup();
    }
  }],
  ['a second start leaves the running app\'s marker, log and items alone', async () => {
    const home = freshHome();
    try {
      const first = launch(home);
      await up(home, first);
      const before = { marker: marker(home), log: readFileSync(join(diagDir(home), 'app.log'), 'utf8') };
      const second = launch(home);
      const end = await Promise.race([second.exited, sleep(10000).then(() => 'hung')]);
      assertEqual(end, { code: 0, signal: null }, 'second start');
      assertEqual(marker(home), before.marker, 'marker');
      assertEqual(readFileSync(join(diagDir(home), 'app.log'), 'utf8'), before.log, 'log');
      assertEqual(items(home), [], 'items');
      first.kill('SIGTERM');
      assertEqual(await first.exited, { code: 0, signal: null }, 'first run');
    } finally {
      home.cleanup();
    }
  }],
  ['SIGTERM quits normally: the log ends in "[app] quit" and the next start offers nothing', async () => {
    const home = freshHome();
    let app;
    try {
      const first = launch(home);
      await up(home, first);
      first.kill('SIGTERM');
      const end = await Promise.race([first.exited, sleep(10000).then(() => 'hung')]);
      assertEqual(end, { code: 0, signal: null }, 'exit');
      const lines = readFileSync(join(diagDir(home), 'app.log'), 'utf8').trimEnd().split('\n');
      assert(lines.at(-1).endsWith(' [app] quit'), `last line: ${lines.at(-1)}`);
      assertEqual(marker(home), null, 'marker after the quit');

      app = await startApp({ home });
      assertEqual(await app.invoke('crash_report_pending'), { ok: true, value: null }, 'pending');
      assertEqual(items(home), [], 'items');
      assert(existsSync(join(diagDir(home), 'running')), 'the new run\'s marker');
    } finally {
      await app?.close();
      home.cleanup();
    }
  }],
]);
