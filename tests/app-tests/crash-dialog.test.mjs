// The crash report dialog in the real app: a killed signed-in run is offered at the next start,
// previewed and sent to the stand-in, or declined; "Report a problem" sends a manual report.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appPids, assert, assertEqual, freshHome, run, sleep, startApp, startSignedInApp, startStandin, waitFor } from './lib/harness.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const REPORT_PATH = '/api/desktop/crash-report';

async function shot(app, name) {
  await sleep(2000); // the web view's snapshot can lag the page by a moment under Xvfb
  mkdirSync(shots, { recursive: true });
  await app.screenshot(`${shots}/${name}.png`);
}

const has = async (app, text) => (await app.bodyText()).includes(text);

// A signed-in run ended by SIGKILL, then a new start on the same home, which finds the
// unclean item and opens the dialog by itself.
async function afterKill(standin) {
  const first = await startSignedInApp(standin, freshHome());
  const { home } = first;
  await waitFor('the signed-in layout', () => has(first, 'demo@velmora.localhost'), 20000);
  const [pid] = appPids(home);
  process.kill(pid, 'SIGKILL');
  await waitFor('the killed run to end', () => appPids(home).length === 0, 10000);
  await first.close({ keepHome: true });
  const app = await startApp({ home });
  await waitFor('the crash dialog', async () => (await has(app, 'Velmora closed unexpectedly')) && has(app, 'Velmora quit unexpectedly'), 20000);
  return app;
}

const reports = async (standin, since) =>
  (await standin.requests()).filter((r) => r.seq >= since && r.path === REPORT_PATH).map((r) => JSON.parse(r.body));

await run([
  ['the dialog offered after a crash previews and sends the report, and the menu sends a manual one', async () => {
    const standin = await startStandin();
    let app;
    try {
      await standin.call('POST', '/__standin/script', { path: REPORT_PATH, status: 204 });
      app = await afterKill(standin);
      const seq = (await standin.requests()).length;

      await app.clickButton('See exactly what will be sent');
      const preview = await waitFor('the preview', () =>
        app.exec('const e = document.querySelector(\'[data-testid="report-preview"]\'); return e && e.textContent;'));
      assert(preview.startsWith('Velmora 0.1.12 · '), preview.slice(0, 80));
      assert(/\n\n=== unclean: unclean-[0-9]+\.txt \(.+\) ===\nVelmora closed without quitting normally/.test(preview), preview.slice(0, 300));
      assert(preview.includes('\n\n=== Recent activity ===\n'), 'the log is in the preview');
      await app.typeInto('[role="dialog"] textarea', 'It froze while uploading');
      await shot(app, 'crash-dialog-preview');

      await app.clickButton('Send report');
      await waitFor('the thanks', () => has(app, 'Thanks — report sent'));
      const [sent] = await reports(standin, seq);
      assertEqual([sent.kind, sent.note, sent.items.map((i) => i.kind)], ['crash', 'It froze while uploading', ['unclean']], 'the report');
      assert(sent.log.length > 0, 'the log went along');
      await app.clickButton('Done');
      await waitFor('the dialog to close', async () => !(await has(app, 'Thanks — report sent')));
      assertEqual(await app.invoke('crash_report_pending'), { ok: true, value: null }, 'pending after the send');

      await app.clickElement('nav[aria-label="Sidebar"] button[aria-haspopup="menu"]:not([aria-label])');
      await app.clickElement('//div[@aria-label="Account"]//button[contains(., "Report a problem")]');
      await waitFor('the manual dialog', async () => (await has(app, 'Tell us what went wrong.')) && has(app, 'Cancel'));
      await app.clickElement('input[type="checkbox"]');
      await app.typeInto('[role="dialog"] textarea', 'The map stays grey');
      await app.clickButton('Send report');
      await waitFor('the second thanks', () => has(app, 'Thanks — report sent'));
      const manual = (await reports(standin, seq))[1];
      assertEqual([manual.kind, manual.note, manual.items, manual.log], ['manual', 'The map stays grey', [], ''], 'the manual report');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
  ['"Don\'t send" forgets the crash: the next start offers nothing', async () => {
    const standin = await startStandin();
    let app;
    try {
      app = await afterKill(standin);
      const { home } = app;
      await app.clickButton('Don\'t send');
      await waitFor('the dialog to close', async () => !(await has(app, 'Velmora closed unexpectedly')));
      await waitFor('the dismissal', () => readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8').includes('[report] dismissed'));
      await app.close({ keepHome: true });
      await waitFor('the run to end', () => appPids(home).length === 0, 10000);

      app = await startApp({ home });
      await waitFor('the signed-in layout', () => has(app, 'demo@velmora.localhost'), 20000);
      await sleep(1000);
      assert(!(await has(app, 'Velmora closed unexpectedly')), 'the dialog opened again');
      assertEqual((await standin.requests()).filter((r) => r.path === REPORT_PATH).length, 0, 'reports sent');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
]);
