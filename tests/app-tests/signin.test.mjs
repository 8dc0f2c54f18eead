// Signing in through the browser flow against the stand-in, the signed-in layout, and what a
// signed-in page does through the relay.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  appPids,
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

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';

async function shot(app, name) {
  await sleep(2000); // the web view's snapshot can lag the page by a moment under Xvfb
  mkdirSync(shots, { recursive: true });
  await app.screenshot(`${shots}/${name}.png`);
}

// Signs in from the sign-in screen through the stand-in's browser page.
async function signIn(app) {
  await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'));
  await app.clickButton('Sign in with Velmora');
  await waitFor('the signed-in layout', async () => (await app.bodyText()).includes('demo@velmora.localhost'), 30000);
}

// A signed-in app on a fresh home, with the stand-in as its service and browser.
async function signedInApp(standin, seedTitles = []) {
  const home = freshHome();
  useStandinBrowser(home, standin);
  const token = await standin.token();
  for (const title of seedTitles)
    assert((await standin.call('POST', '/api/dashboard-chats', { title }, token)).status === 200, 'seed chat');
  const app = await startApp({ home });
  try {
    await signIn(app);
  } catch (e) {
    await app.close();
    throw e;
  }
  const session = JSON.parse(readFileSync(join(home.dataDir, 'session.json'), 'utf8'));
  return { app, home, token: session.token };
}

const bearer = (token) => `Bearer ${token}`;
const since = async (standin, seq) => (await standin.requests()).filter((r) => r.seq >= seq);
const nextSeq = async (standin) => (await standin.requests()).length;

await run([
  ['a signed-out start signs in and shows the account\'s chats', async () => {
    const standin = await startStandin();
    const home = freshHome();
    useStandinBrowser(home, standin);
    let app;
    try {
      const token = await standin.token();
      for (const title of ['Warehouse walkthrough', 'Parking lot review'])
        assert((await standin.call('POST', '/api/dashboard-chats', { title }, token)).status === 200, 'seed chat');
      app = await startApp({ home });
      await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'));
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/signed-out.png`);
      await app.clickButton('Sign in with Velmora');
      await waitFor('the signed-in layout', async () => {
        const text = await app.bodyText();
        return text.includes('Warehouse walkthrough') && text.includes('Parking lot review');
      }, 30000);
      await new Promise((r) => setTimeout(r, 1500));
      await app.screenshot(`${shots}/signed-in.png`);
      const status = await app.invoke('status');
      assert(status.ok && status.value.signed_in === true, JSON.stringify(status));
      const exchange = (await standin.requests()).filter((r) => r.path === '/api/desktop/token');
      assert(exchange.length === 1, `token exchanges: ${exchange.length}`);
    } finally {
      await app?.close();
      standin.stop();
      home.cleanup();
    }
  }],
  ['sign-in survives a restart, and "Log out" in the account menu signs out', async () => {
    const standin = await startStandin();
    let app;
    let home;
    try {
      let token;
      ({ app, home, token } = await signedInApp(standin, ['Harbour cameras']));
      const sessionFile = join(home.dataDir, 'session.json');
      await app.close({ keepHome: true });
      await waitFor('the first run to end', () => appPids(home).length === 0, 10000);

      const restartSeq = await nextSeq(standin);
      app = await startApp({ home });
      await waitFor('the signed-in layout after the restart', async () => {
        const text = await app.bodyText();
        return text.includes('demo@velmora.localhost') && text.includes('Harbour cameras');
      }, 20000);
      const status = await app.invoke('status');
      assert(status.ok && status.value.signed_in === true && status.value.user_id === 'usr_demo_0001', JSON.stringify(status));
      const afterRestart = await since(standin, restartSeq);
      assertEqual(afterRestart.filter((r) => r.path === '/api/desktop/token').length, 0, 'token exchanges after the restart');
      const account = afterRestart.filter((r) => r.path === '/api/desktop/account');
      assert(account.length >= 1, 'the account was loaded');
      assertEqual(account[0].headers.authorization, bearer(token), 'account call');
      await shot(app, 'restart-signed-in');

      // The account menu's "Log out".
      await app.clickElement('nav[aria-label="Sidebar"] button[aria-haspopup="menu"]:not([aria-label])');
      await waitFor('the account menu', () => app.exec('return !!document.querySelector(\'[role="menu"][aria-label="Account"]\')'));
      await shot(app, 'account-menu');
      const logoutSeq = await nextSeq(standin);
      await app.clickElement('//div[@aria-label="Account"]//button[contains(., "Log out")]');
      await waitFor('the sign-in screen after logging out', async () => (await app.bodyText()).includes('Sign in with Velmora'), 15000);
      await shot(app, 'logged-out');
      assert(!existsSync(sessionFile), 'session.json is still there');
      // The service hears of it in the background, once the session is gone here.
      const logoutCalls = async () => (await since(standin, logoutSeq)).filter((r) => r.path === '/api/desktop/logout');
      await waitFor('the logout call', async () => (await logoutCalls()).length > 0, 10000);
      const logout = await logoutCalls();
      assertEqual(logout.length, 1, 'logout calls');
      assertEqual(logout[0].method, 'POST', 'logout method');
      assertEqual(logout[0].headers.authorization, bearer(token), 'logout token');
      const after = await app.invoke('status');
      assert(after.ok && after.value.signed_in === false && after.value.user_id === null, JSON.stringify(after));
      const log = readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8');
      assert(/\[auth\] signed in\n/.test(log) && /\[auth\] signed out\n/.test(log), log);
      assert(!log.includes(token), 'the token reached the log');
    } finally {
      await app?.close();
      standin.stop();
      home?.cleanup();
    }
  }],
  ['"Log out" shows the sign-in screen while the service still holds the logout call, and signing in again works', async () => {
    const standin = await startStandin();
    let app;
    let home;
    try {
      let token;
      ({ app, home, token } = await signedInApp(standin));
      const sessionFile = join(home.dataDir, 'session.json');
      await standin.call('POST', '/__standin/script', { path: '/api/desktop/logout', action: 'stall' });
      const held = async () => (await standin.call('GET', '/__standin/stalled')).json.count;

      await app.clickElement('nav[aria-label="Sidebar"] button[aria-haspopup="menu"]:not([aria-label])');
      await waitFor('the account menu', () => app.exec('return !!document.querySelector(\'[role="menu"][aria-label="Account"]\')'));
      await app.clickElement('//div[@aria-label="Account"]//button[contains(., "Log out")]');
      await waitFor('the sign-in screen after logging out', async () => (await app.bodyText()).includes('Sign in with Velmora'), 15000);
      await waitFor('the logout call held by the service', async () => (await held()) === 1, 5000);
      assert(!existsSync(sessionFile), 'session.json is still there');
      const out = await app.invoke('status');
      assert(out.ok && out.value.signed_in === false, JSON.stringify(out));

      // A new sign-in meanwhile; the held call then ends within its limit and changes nothing.
      await signIn(app);
      const fresh = JSON.parse(readFileSync(sessionFile, 'utf8')).token;
      assert(fresh !== token, 'the new sign-in kept the old token');
      await waitFor('the held logout call to end', async () => (await held()) === 0, 20000);
      const status = await app.invoke('status');
      assert(status.ok && status.value.signed_in === true, JSON.stringify(status));
      assertEqual(JSON.parse(readFileSync(sessionFile, 'utf8')).token, fresh, 'the session after the logout call ended');
      const logout = (await standin.requests()).filter((r) => r.path === '/api/desktop/logout');
      assertEqual(logout.length, 1, 'logout calls');
      assertEqual(logout[0].headers.authorization, bearer(token), 'logout token');
    } finally {
      await app?.close();
      standin.stop();
      home?.cleanup();
    }
  }],
  ['a stand-in that keeps its state (as under run-app) still knows the session and the chats after both restart', async () => {
    const state = mkdtempSync(join(tmpdir(), 'velmora-standin-state-'));
    let standin = await startStandin({ state });
    let app;
    let home;
    try {
      let token;
      ({ app, home, token } = await signedInApp(standin));
      // A chat made in the app, as a user makes one.
      const created = await app.invoke('api', { method: 'POST', path: '/api/dashboard-chats', body: '{"title":"Kept across restarts"}' });
      assert(created.ok && created.value.status === 200, JSON.stringify(created));
      await app.close({ keepHome: true });
      await waitFor('the first run to end', () => appPids(home).length === 0, 10000);
      await standin.stop();

      standin = await startStandin({ state });
      const seq = await nextSeq(standin);
      app = await startApp({ home });
      await waitFor('the signed-in layout after both restarts', async () => {
        const text = await app.bodyText();
        return text.includes('demo@velmora.localhost') && text.includes('Kept across restarts');
      }, 20000);
      const status = await app.invoke('status');
      assert(status.ok && status.value.signed_in === true, JSON.stringify(status));
      const after = await since(standin, seq);
      assertEqual(after.filter((r) => r.path === '/api/desktop/token').length, 0, 'token exchanges after the restart');
      assert(after.some((r) => r.path === '/api/desktop/account' && r.headers.authorization === bearer(token)), 'the account call with the kept token');
    } finally {
      await app?.close();
      await standin.stop();
      home?.cleanup();
      rmSync(state, { recursive: true, force: true });
    }
  }],
  ['the sidebar renames and deletes chats through the relay with the bearer token', async () => {
    const standin = await startStandin();
    let app;
    let home;
    try {
      let token;
      ({ app, home, token } = await signedInApp(standin, ['Dock footage', 'Gate 3']));
      await waitFor('the chats', async () => (await app.bodyText()).includes('Dock footage'));
      const id = await app.exec('return [...document.querySelectorAll("li[data-chat-id]")].find(li => li.textContent.includes("Dock footage"))?.dataset.chatId');
      assert(id, 'the chat row');
      const row = `li[data-chat-id="${id}"]`;

      // Rename: the row's options, "Rename", a new title, Enter.
      let seq = await nextSeq(standin);
      await app.clickElement(`${row} button[aria-haspopup="menu"]`);
      await app.clickElement('//div[@role="menu"]//button[contains(., "Rename")]');
      const field = `${row} input[aria-label="Chat title"]`;
      await app.typeInto(field, '\uE009a'); // Control+A (modifiers are released after each command)
      await app.typeInto(field, '\uE003Dock review\uE007'); // Backspace, the title, Enter
      await waitFor('the renamed row', async () => (await app.bodyText()).includes('Dock review'));
      await waitFor('the rename call', async () => (await since(standin, seq)).some((r) => r.method === 'PATCH'));
      const patch = (await since(standin, seq)).filter((r) => r.method === 'PATCH');
      assertEqual(patch.length, 1, 'rename calls');
      assertEqual(patch[0].path, `/api/dashboard-chats/${id}`, 'rename path');
      assertEqual(patch[0].headers.authorization, bearer(token), 'rename token');
      assertEqual(JSON.parse(patch[0].body), { title: 'Dock review' }, 'rename body');
      await shot(app, 'chat-renamed');

      // Delete: "Delete", then the confirmation's "Delete".
      seq = await nextSeq(standin);
      await app.clickElement(`${row} button[aria-haspopup="menu"]`);
      await app.clickElement('//div[@role="menu"]//button[contains(., "Delete")]');
      await waitFor('the confirmation', async () => (await app.bodyText()).includes('Delete this chat?'));
      await shot(app, 'chat-delete-confirm');
      await app.clickElement('//div[@role="dialog" or @role="alertdialog"]//button[normalize-space(.)="Delete"]');
      await waitFor('the row to go', async () => !(await app.bodyText()).includes('Dock review'));
      await waitFor('the delete call', async () => (await since(standin, seq)).some((r) => r.method === 'DELETE'));
      const del = (await since(standin, seq)).filter((r) => r.method === 'DELETE');
      assertEqual(del.map((r) => [r.path, r.headers.authorization]), [[`/api/dashboard-chats/${id}`, bearer(token)]], 'delete');
      const listed = (await standin.call('GET', '/api/dashboard-chats', undefined, token)).json.chats.map((c) => c.title);
      assertEqual(listed, ['Gate 3'], 'the service\'s chats');

      // "New chat" leads to the home screen; creating a chat and storing its messages go
      // through the same relay (the home and chat screens that do it are not in this page yet).
      await waitFor('the dialog to close', async () => !(await app.exec('return !!document.querySelector(\'[role="dialog"]\')')));
      await app.clickElement('//nav[@aria-label="Sidebar"]//a[contains(., "New chat")]');
      seq = await nextSeq(standin);
      const created = await app.invoke('api', { method: 'POST', path: '/api/dashboard-chats', body: '{"title":"From the page"}' });
      assert(created.ok && created.value.status === 200, JSON.stringify(created));
      const chat = JSON.parse(created.value.body).chat;
      const message = { seq: 0, role: 'user', content: { type: 'text', text: 'What happens at 3 pm?' } };
      const put = await app.invoke('api', { method: 'PUT', path: `/api/dashboard-chats/${chat.id}/messages`, body: JSON.stringify({ messages: [message] }) });
      assert(put.ok && put.value.status === 200, JSON.stringify(put));
      const seen = await since(standin, seq);
      assertEqual(seen.map((r) => [r.method, r.path, r.headers.authorization]), [
        ['POST', '/api/dashboard-chats', bearer(token)],
        ['PUT', `/api/dashboard-chats/${chat.id}/messages`, bearer(token)],
      ], 'relayed calls');
      const stored = (await standin.call('GET', `/api/dashboard-chats/${chat.id}`, undefined, token)).json.chat;
      assertEqual(stored.messages.map((m) => m.content.text), ['What happens at 3 pm?'], 'stored messages');
    } finally {
      await app?.close();
      standin.stop();
      home?.cleanup();
    }
  }],
  ['a crash report from the page reaches the service with the bearer token', async () => {
    const standin = await startStandin();
    let app;
    let home;
    try {
      let token;
      ({ app, home, token } = await signedInApp(standin));
      const [pid] = appPids(home);
      process.kill(pid, 'SIGKILL');
      await waitFor('the killed run to end', () => appPids(home).length === 0, 10000);
      await app.close({ keepHome: true });

      app = await startApp({ home });
      await waitFor('the signed-in layout after the restart', async () => (await app.bodyText()).includes('demo@velmora.localhost'), 20000);
      const pending = await app.invoke('crash_report_pending');
      assert(pending.ok && pending.value?.count === 1 && pending.value.kinds[0] === 'unclean', JSON.stringify(pending));

      const send = () => app.invoke('crash_report_send', { note: 'It froze\twhile signing in', includeLog: true, manual: false });
      await standin.call('POST', '/__standin/script', { path: '/api/desktop/crash-report', status: 500, times: 1 });
      assertEqual(await send(), { ok: false, error: 'The report couldn\'t be sent (500). Please try again.' }, 'refused send');
      assertEqual((await app.invoke('crash_report_pending')).value?.count, 1, 'items after a refused send');

      await standin.call('POST', '/__standin/script', { path: '/api/desktop/crash-report', status: 204 });
      const seq = await nextSeq(standin);
      assertEqual(await send(), { ok: true, value: null }, 'send');
      const posted = (await since(standin, seq)).filter((r) => r.path === '/api/desktop/crash-report');
      assertEqual(posted.length, 1, 'reports posted');
      assertEqual([posted[0].method, posted[0].headers.authorization, posted[0].headers['content-type']],
        ['POST', bearer(token), 'application/json'], 'request');
      const report = JSON.parse(posted[0].body);
      assertEqual([report.kind, report.note, report.items.length, report.items[0].kind], ['crash', 'It frozewhile signing in', 1, 'unclean'], 'report');
      assert(report.log.includes('[auth] signed in') && report.log.includes('[report] send failed (500)'), report.log);
      assert(!posted[0].body.includes(token), 'the token is in the report');
      assertEqual(await app.invoke('crash_report_pending'), { ok: true, value: null }, 'pending after the send');
      const log = readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8');
      assert(log.includes('[report] sent 1 item(s)\n'), log);
    } finally {
      await app?.close();
      standin.stop();
      home?.cleanup();
    }
  }],
  ['simulation mode turns on from a link, survives a restart and turns off from its pill', async () => {
    const standin = await startStandin();
    let app;
    let home;
    try {
      ({ app, home } = await signedInApp(standin));
      const pill = () => app.exec('return !!document.querySelector(\'button[title^="Simulation mode"]\')');
      const stored = () => app.exec('return localStorage.getItem("velmora-simulate")');
      const follow = async (href) => {
        await app.exec(`const a = document.createElement('a'); a.id = 'e2e-link'; a.href = arguments[0];
          a.textContent = 'link'; a.style.cssText = 'position:fixed;left:300px;bottom:20px;z-index:99';
          document.getElementById('e2e-link')?.remove(); document.body.append(a);`, href);
        await app.clickElement('#e2e-link');
      };
      assertEqual(await pill(), false, 'pill at the start');

      await follow('/dashboard?simulate=1');
      await waitFor('the simulation pill', pill);
      assertEqual(await stored(), '1', 'stored switch');
      await shot(app, 'simulation-on');

      await app.close({ keepHome: true });
      await waitFor('the first run to end', () => appPids(home).length === 0, 10000);
      app = await startApp({ home });
      await waitFor('the signed-in layout after the restart', async () => (await app.bodyText()).includes('demo@velmora.localhost'), 20000);
      await waitFor('the simulation pill after the restart', pill, 5000);

      await app.clickButton('Simulation');
      await waitFor('the pill to go', async () => !(await pill()));
      assertEqual(await stored(), null, 'stored switch after the pill');
      await shot(app, 'simulation-off');

      await follow('/dashboard?simulate=1');
      await waitFor('the simulation pill again', pill);
      await follow('/dashboard?simulate=0');
      await waitFor('the pill to go again', async () => !(await pill()));
      assertEqual(await stored(), null, 'stored switch after simulate=0');
    } finally {
      await app?.close();
      standin.stop();
      home?.cleanup();
    }
  }],
]);
