// The last line of defence: web content that stops answering for good (here a script that
// never ends) is ended by the shell, which logs why and how long it waited, and shows the page
// again as after a crash: back in the chat the user had open, with a crash item that names the
// cause.
// ctest timeout: 180
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appPids, assert, descendants, freshHome, run, seedSession, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';

const ENDED = /\[webview\] window content stopped answering for (\d+) s; ended it to show the page again$/;
const RESTARTED = '[webview] window content restarted unexpectedly';

await run([
  ['a page that hangs is ended and loaded again where it was, and the log and crash item say why', async () => {
    const standin = await startStandin();
    const home = freshHome();
    let app;
    try {
      await seedSession(home, standin);
      const token = await standin.token();
      const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Gate camera, Tuesday' }, token)).json.chat.id;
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
      await waitFor('the chat row', () => app.exec(`return !!document.querySelector('li[data-chat-id="${chat}"] a')`), 30000);
      await app.clickElement(`li[data-chat-id="${chat}"] a`);
      const nav = `[nav] /dashboard?c=${encodeURIComponent(chat)}`;
      await waitFor('the chat', () => log().some((l) => l.endsWith(nav)), 15000);
      // The page's main thread never comes back from this script.
      await app.exec('setTimeout(() => { for (;;) {} }, 100); return true');
      const hungAt = Date.now();
      // Within the watchdog's time: 30 s of silence after a question asked 25 s at most after
      // the page's last word, then a new web process and the page's load; the rest is slack for
      // a busy machine.
      await waitFor('the page back', () => log().some((l) => l.endsWith(RESTARTED)), 120000, 250);
      const backAfter = (Date.now() - hungAt) / 1000;
      console.log(`back after ${Math.round(backAfter)} s`);
      let lines = log();
      const ended = lines.findIndex((l) => ENDED.test(l));
      assert(ended >= 0, `no line like ${ENDED} in the log:\n${lines.slice(-10).join('\n')}`);
      const restarted = lines.findIndex((l) => l.endsWith(RESTARTED));
      assert(ended < restarted, 'the reason is logged before the restart');
      // The line says how long the page really went unanswered: at least the limit, at least
      // the time since the script hung it (the log's times are whole seconds), and no more than
      // it was gone.
      const waited = Number(ENDED.exec(lines[ended])[1]);
      const endedAt = Date.parse(lines[ended].slice(0, lines[ended].indexOf(' [')).replace(' ', 'T'));
      const hungFor = (endedAt - hungAt) / 1000;
      assert(waited >= 30 && waited >= hungFor - 1 && waited <= backAfter + 1,
        `the log says ${waited} s; the page hung ${hungFor} s before it was ended and came back after ${backAfter} s`);
      assert(appPids(home).includes(pid), 'the app ended');
      const now = descendants(pid, 'WebKitWebProcess');
      assert(!now.includes(web) && now.length > 0, `web processes before ${web}, now ${now}`);

      // The page comes back in the chat the user had open.
      await waitFor('the chat again', () => log().slice(restarted).some((l) => l.endsWith(nav)), 30000, 250);
      // The crash item names the watchdog's end, with the time it waited.
      const crashes = join(home.dataDir, 'diagnostics', 'crashes');
      const items = readdirSync(crashes).filter((n) => n.startsWith('webview-'));
      assert(items.length === 1, `crash items: ${readdirSync(crashes)}`);
      const first = readFileSync(join(crashes, items[0]), 'utf8').split('\n')[0];
      assert(first === `The window stopped answering for ${waited} s, so Velmora ended its web content and showed the page again.`, first);
      lines = log();
      assert(!lines.some((l) => l.includes('[report] dismissed')), 'the crash dialog was dismissed');
    } finally {
      // The WebDriver session went with the web process it drove and may never answer its
      // end: the app is ended first, then the session and its driver.
      for (const pid of appPids(home)) process.kill(pid, 'SIGKILL');
      await Promise.race([app?.close({ keepHome: true }), sleep(15000)]);
      home.cleanup();
      await standin.stop();
    }
  }],
]);
