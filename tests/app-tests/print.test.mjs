// "Print / PDF" on a report opens GTK's print dialog in the real app, and the watchdog leaves
// the page alone while the dialog is open (the page waits for it, answering nothing). WebKit
// ignores window.print() under WebDriver, so WebDriver only makes the report and measures where
// its controls are; the app is then started again as a user starts it, and X pointer clicks
// open the chat, the report and the print dialog, which the test finds in X's window list.
// ctest timeout: 300
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { desktopServices, homeOnBus, privateBus } from './lib/desktop.mjs';
import { appBinary, assert, assertEqual, descendants, run, seedSession, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const sample = join(here, '../standin/media/sample.webm');

const text = (app) => app.bodyText();
const hasText = (app, wanted) => waitFor(`"${wanted}"`, async () => (await text(app)).includes(wanted), 30000);

// X windows named exactly `name` (none: []).
function windows(env, name) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { env, encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// A left click at `at` in the X window `id`.
function click(env, id, at) {
  execFileSync('xdotool', ['mousemove', '--window', id, String(at.x), String(at.y), 'click', '1'], { env });
}

await run([
  ['Print / PDF opens the print dialog, and the page waiting on it is not ended', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const dir = mkdtempSync(join(tmpdir(), 'velmora-print-'));
    const video = join(dir, 'Harbour_walk.webm');
    copyFileSync(sample, video);
    const desktop = await desktopServices(bus, [video]);
    const home = homeOnBus(bus);
    await seedSession(home, standin);
    let child = null;
    try {
      // The report, and where the chat, its report card and "Print / PDF" are.
      const app = await startApp({ home });
      const spots = {};
      try {
        await hasText(app, 'Upload footage to search moments, get summaries and build reports.');
        await waitFor('the Upload button', () => app.exec(`return [...document.querySelectorAll('button')].some(b => b.textContent.includes('Upload'))`), 30000);
        await app.clickButton('Upload');
        await waitFor('the attached video', () => app.exec(`return !!document.querySelector('[aria-label="Remove attached video"]')`));
        await app.clickElement('button[aria-label="Send"]');
        await hasText(app, 'Harbour_walk.webm is ready.');
        await app.typeInto('textarea[aria-label="Message"]', 'Make a safety report\uE007');
        await waitFor('the report panel', () => app.exec(`return !!document.querySelector('#sheet-report table')`), 30000);
        await app.clickElement('a[href="/dashboard"]');
        await waitFor('home', async () => !(await app.exec(`return !!document.querySelector('#sheet-report')`)));
        await sleep(500); // the sidebar's width settles
        spots.chat = await waitFor('the chat in the sidebar', () => app.exec(`const a = [...document.querySelectorAll('a')].find(e => e.textContent.trim() === 'Make a safety report');
          if (!a) return null; const r = a.getBoundingClientRect(); a.click(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`), 30000);
        await hasText(app, 'Open the full report');
        await sleep(500);
        spots.card = await app.exec(`const b = [...document.querySelectorAll('button')].find(e => e.textContent.includes('Open the full report'));
          const r = b.getBoundingClientRect(); b.click(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
        await waitFor('the report panel', () => app.exec(`return !!document.querySelector('#sheet-report table')`), 30000);
        await sleep(500);
        spots.print = await app.exec(`const b = [...document.querySelectorAll('button')].find(e => e.textContent.includes('Print / PDF'));
          const r = b.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
      } finally {
        await app.close({ keepHome: true });
      }
      await waitFor('the first app to end', () => windows(home.env, 'Velmora').length === 0, 30000);

      // The app as a user starts it: no WebDriver.
      const before = (await standin.requests()).length;
      child = spawn(appBinary, [], { env: home.env, stdio: 'ignore' });
      const [view] = await waitFor('the window', () => {
        const found = windows(home.env, 'Velmora');
        return found.length ? found : null;
      }, 30000);
      await waitFor('the signed-in page', async () => (await standin.requests()).length > before, 30000);
      await sleep(4000);
      let dialog = null;
      for (let attempt = 0; attempt < 3 && !dialog; attempt++) {
        click(home.env, view, spots.chat);
        await sleep(3000);
        click(home.env, view, spots.card);
        await sleep(3000);
        click(home.env, view, spots.print);
        dialog = await waitFor('the print dialog', () => windows(home.env, 'Print')[0], 15000).catch(() => null);
      }
      assert(dialog, 'no print dialog opened');
      const [content] = descendants(child.pid, 'WebKitWebProcess');
      assert(content, 'no web content process');

      // Held open well past the watchdog's limit: the same web content is still there.
      await sleep(45000);
      assertEqual(windows(home.env, 'Print').length, 1, 'the dialog is still open');
      assert(descendants(child.pid, 'WebKitWebProcess').includes(content), 'the page was ended while printing');

      // Cancelled with Escape, typed into the dialog once it has the keyboard (no window manager).
      execFileSync('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Escape'], { env: home.env });
      await waitFor('the dialog to close', () => windows(home.env, 'Print').length === 0, 15000);
      await sleep(12000); // a question of the watchdog's, answered
      assert(descendants(child.pid, 'WebKitWebProcess').includes(content), 'the page was ended after printing');
    } finally {
      if (child) child.kill('SIGTERM');
      await desktop.stop();
      bus.stop();
      home.cleanup();
      await standin.stop?.();
    }
  }],
]);
