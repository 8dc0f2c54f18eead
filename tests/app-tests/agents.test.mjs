// The agent access page in the real app: a token created on the stand-in, Claude Desktop's
// configuration written with it by the one-click set-up, and the token revoked again.
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, run, sleep, startSignedInApp, startStandin, waitFor } from './lib/harness.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const DAY_MS = 24 * 3600 * 1000;

const text = (app, selector) => app.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);

await run([
  ['the agent page creates a token, registers the MCP server in Claude Desktop and revokes the token', async () => {
    const standin = await startStandin();
    let app;
    try {
      app = await startSignedInApp(standin);
      const { home } = app;
      const session = await standin.token();
      await waitFor('the signed-in layout', async () => (await app.bodyText()).includes('demo@velmora.localhost'), 20000);
      await app.clickElement('nav[aria-label="Sidebar"] button[aria-haspopup="menu"]:not([aria-label])');
      await app.clickElement('//div[@aria-label="Account"]//a[contains(., "Connect AI agents")]');
      await waitFor('the empty token list', async () => (await app.bodyText()).includes('No agents connected yet.'));
      assertEqual(await text(app, '[data-testid="mcp-snippet"]'), `claude mcp add --transport http velmora ${standin.origin}/api/mcp`, 'snippet');

      await app.clickButton('Create token');
      const token = await waitFor('the created token', () => text(app, '[data-testid="created-token"]'));
      assert(/^vlm_[A-Za-z0-9_-]{43}$/.test(token), `token ${token}`);
      const listed = (await standin.call('GET', '/api/mcp-tokens', undefined, session)).json.tokens;
      assertEqual(listed.map((t) => t.label), ['Claude Desktop'], 'the stand-in\'s tokens');
      assertEqual(Date.parse(listed[0].expiresAt) - Date.parse(listed[0].createdAt), 90 * DAY_MS, 'lifetime');
      await waitFor('the listed token', async () => (await app.bodyText()).includes('last used never'));
      assert((await text(app, '[data-testid="mcp-snippet"]')).endsWith(`--header "Authorization: Bearer ${token}"`), 'the snippet carries the token');

      await app.clickButton('Add to Claude Desktop');
      const config = join(home.env.XDG_CONFIG_HOME, 'Claude', 'claude_desktop_config.json');
      await waitFor('the set-up', async () => (await app.bodyText()).includes(`Added to ${config}. Quit and reopen Claude to use it.`));
      assertEqual(JSON.parse(readFileSync(config, 'utf8')), {
        mcpServers: { velmora: { args: ['-y', 'velmora-mcp'], command: 'npx', env: { VELMORA_TOKEN: token } } },
      }, 'Claude Desktop\'s configuration');
      assertEqual(statSync(config).mode & 0o777, 0o600, 'mode');
      await sleep(2000); // the web view's snapshot can lag the page by a moment under Xvfb
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/agents-set-up.png`);

      await app.clickButton('Revoke');
      await waitFor('the emptied list', async () => (await app.bodyText()).includes('No agents connected yet.'));
      assertEqual((await standin.call('GET', '/api/mcp-tokens', undefined, session)).json.tokens, [], 'tokens after revoking');
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
]);
