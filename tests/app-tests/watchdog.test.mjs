// The last line of defence: web content that stops answering for good (here a script that
// never ends) is ended by the shell, which logs why and shows the page again as after a crash.
// ctest timeout: 180
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appPids, assert, descendants, freshHome, run, sleep, startApp, waitFor } from './lib/harness.mjs';

const ENDED = '[webview] window content stopped answering for 30 s; ended it to show the page again';
const RESTARTED = '[webview] window content restarted unexpectedly';

await run([
  ['a page that hangs is ended and loaded again, and the log says why', async () => {
    const home = freshHome();
    let app;
    try {
      app = await startApp({ home });
      const log = () => {
        try {
          return readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8').split('\n');
        } catch {
          return [];
        }
      };
      await waitFor('the page', () => log().some((l) => l.endsWith('[webview] page loaded')), 30000);
      const [pid] = appPids(home);
      const [web] = descendants(pid, 'WebKitWebProcess');
      assert(pid && web, `app ${pid}, web process ${web}`);
      // The page's main thread never comes back from this script.
      await app.exec('setTimeout(() => { for (;;) {} }, 100); return true');
      const hungAt = Date.now();
      // Within the watchdog's time: 30 s of silence after a question asked 25 s at most after
      // the page's last word, then a new web process and the page's load; the rest is slack for
      // a busy machine.
      await waitFor('the page back', () => log().some((l) => l.endsWith(RESTARTED)), 120000, 250);
      console.log(`back after ${Math.round((Date.now() - hungAt) / 1000)} s`);
      const lines = log();
      const ended = lines.findIndex((l) => l.endsWith(ENDED));
      assert(ended >= 0, `no line "${ENDED}" in the log:\n${lines.slice(-10).join('\n')}`);
      assert(ended < lines.findIndex((l) => l.endsWith(RESTARTED)), 'the reason is logged before the restart');
      assert(appPids(home).includes(pid), 'the app ended');
      const now = descendants(pid, 'WebKitWebProcess');
      assert(!now.includes(web) && now.length > 0, `web processes before ${web}, now ${now}`);
    } finally {
      // The WebDriver session went with the web process it drove and may never answer its
      // end: the app is ended first, then the session and its driver.
      for (const pid of appPids(home)) process.kill(pid, 'SIGKILL');
      await Promise.race([app?.close({ keepHome: true }), sleep(15000)]);
      home.cleanup();
    }
  }],
]);
