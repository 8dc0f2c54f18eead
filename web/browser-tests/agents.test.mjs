// The agent access page: tokens, Claude Desktop in one click, and the set-up snippets.

import assert from 'node:assert/strict';
import { apiCalls, mockCalls, navLines, shot, signedInPage, test, waitUntil } from './harness.mjs';

const TOKENS = 'GET /api/mcp-tokens';
const CREATE = 'POST /api/mcp-tokens';
const TOKEN = 'vlm_' + 'A'.repeat(43);
const CONFIG_PATH = '/home/ada/.config/Claude/claude_desktop_config.json';
const ROW = { id: 'mcp_1', label: 'Cursor on laptop', createdAt: '2026-03-04T12:00:00Z', lastUsedAt: null, expiresAt: '2027-03-04T12:00:00Z' };

const snippet = (page) => page.getByTestId('mcp-snippet').textContent();

async function openAgents(page) {
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Connect AI agents' }).click();
  await page.getByRole('heading', { name: 'Connect AI agents' }).waitFor();
}

test('a created token is shown once, goes into every snippet, is listed and set up in Claude Desktop', async (env) => {
  const { page } = await signedInPage(env, {
    api: {
      [TOKENS]: [{ value: { status: 200, body: { tokens: [] } } }, { value: { status: 200, body: { tokens: [ROW] } } }],
      [CREATE]: { value: { status: 200, body: { token: TOKEN, id: 'mcp_1' } } },
    },
    commands: { install_claude_desktop: { value: CONFIG_PATH } },
  });
  await openAgents(page);
  await page.getByText('No agents connected yet.').waitFor();
  const oneClick = page.getByRole('button', { name: 'Add to Claude Desktop' });
  assert.equal(await oneClick.isEnabled(), false);
  assert.equal(await oneClick.getAttribute('title'), 'Create a token first');
  assert.equal(await snippet(page), 'claude mcp add --transport http velmora https://velmora.test/api/mcp', 'the status origin leads');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'agents-page');

  await page.getByRole('textbox', { name: 'Name' }).fill('Cursor on laptop and a name that is far too long');
  assert.equal(await page.getByRole('textbox', { name: 'Name' }).inputValue(), 'Cursor on laptop and a name that is far ', '40 characters at most');
  await page.getByRole('textbox', { name: 'Name' }).fill('Cursor on laptop');
  await page.getByRole('combobox', { name: 'Expires after' }).selectOption({ label: '1 year' });
  await page.getByRole('button', { name: 'Create token' }).click();
  await page.getByText("Token created. Copy it now; you won't see it again.").waitFor();
  assert.deepEqual(JSON.parse((await apiCalls(page, 'POST', '/api/mcp-tokens'))[0].body), { label: 'Cursor on laptop', days: 365 });
  assert.equal(await page.getByTestId('created-token').textContent(), TOKEN);
  assert.equal(await page.getByRole('button', { name: 'Create token' }).count(), 0, 'the form is gone');
  await page.getByText('Created Mar 4, 2026 · last used never · expires Mar 4, 2027').waitFor();

  assert.equal(
    await snippet(page),
    `claude mcp add --transport http velmora https://velmora.test/api/mcp \\\n  --header "Authorization: Bearer ${TOKEN}"`,
  );
  await page.getByRole('tab', { name: 'Cursor' }).click();
  assert.equal(await page.getByRole('tab', { name: 'Cursor' }).getAttribute('aria-selected'), 'true');
  assert.ok((await page.getByRole('tabpanel', { name: 'Cursor' }).innerText()).includes('Add to ~/.cursor/mcp.json'));
  assert.deepEqual(JSON.parse(await snippet(page)), {
    mcpServers: { velmora: { url: 'https://velmora.test/api/mcp', headers: { Authorization: `Bearer ${TOKEN}` } } },
  });

  await oneClick.click();
  await page.getByText(`Added to ${CONFIG_PATH}. Quit and reopen Claude to use it.`).waitFor();
  assert.deepEqual(await mockCalls(page, 'install_claude_desktop'), [{ token: TOKEN }]);
  const added = page.getByRole('button', { name: 'Added' });
  await added.click();
  await waitUntil(async () => (await mockCalls(page, 'install_claude_desktop')).length === 2, { message: 'a repeated set-up' });
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'agents-token-created');

  // Leaving the screen loses the token.
  await page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=c1', { message: 'the chat' });
  await openAgents(page);
  await page.getByRole('button', { name: 'Create token' }).waitFor();
  assert.equal(await snippet(page), 'claude mcp add --transport http velmora https://velmora.test/api/mcp');
  assert.equal(await page.getByRole('button', { name: 'Add to Claude Desktop' }).isEnabled(), false);
});

for (const [label, outcome, shown] of [
  ['a refusal with the service\'s sentence', { value: { status: 400, body: { error: 'Choose 30, 90 or 365 days.' } } }, 'Choose 30, 90 or 365 days.'],
  ['an answer without a token', { value: { status: 200, body: { id: 'x' } } }, 'Could not create the token.'],
  ['an unreadable answer', { value: { status: 500, body: '<html>' } }, 'Could not create the token.'],
  ['a call the relay refused', { error: 'Velmora could not be reached. Check your connection.' }, 'Could not create the token.'],
]) {
  test(`token creation with ${label} shows "${shown}"`, async (env) => {
    const { page } = await signedInPage(env, { api: { [CREATE]: [outcome, { value: { status: 200, body: { token: TOKEN } } }] } });
    await openAgents(page);
    await page.getByRole('button', { name: 'Create token' }).click();
    await page.getByRole('alert').filter({ hasText: shown }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Create token' }).isEnabled(), true, 'busy ends');
    // A second try clears it.
    await page.getByRole('button', { name: 'Create token' }).click();
    await page.getByTestId('created-token').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
  });
}

test('a failed Claude Desktop set-up shows the shell\'s sentence, or its own for anything else', async (env) => {
  const sentence = "Claude's config file isn't valid JSON, so it was left unchanged. Fix or remove it, then try again.";
  const { page } = await signedInPage(env, {
    api: { [CREATE]: { value: { status: 200, body: { token: TOKEN } } } },
    commands: { install_claude_desktop: [{ value: '/home/u/.config/Claude/claude_desktop_config.json' }, { error: sentence }, { error: { code: 5 } }] },
  });
  await openAgents(page);
  await page.getByRole('button', { name: 'Create token' }).click();
  await page.getByRole('button', { name: 'Add to Claude Desktop' }).click();
  const added = page.getByRole('button', { name: 'Added' });
  await added.waitFor();
  // A retry that fails no longer says "Added", and its sentence shows in view, under the button.
  await added.click();
  const oneClick = page.getByRole('button', { name: 'Add to Claude Desktop' });
  const refusal = page.getByRole('alert').filter({ hasText: sentence });
  await refusal.waitFor();
  await oneClick.waitFor();
  const [button, line] = [await oneClick.boundingBox(), await refusal.boundingBox()];
  assert.ok(line.y > button.y && line.y - button.y < 200 && line.y + line.height <= page.viewportSize().height, 'the error is far below the button');
  await oneClick.click();
  await page.getByRole('alert').filter({ hasText: 'Could not update Claude Desktop.' }).waitFor();
  assert.equal(await oneClick.isEnabled(), true);
  assert.ok((await page.getByRole('status').filter({ hasText: 'Token created' }).count()) === 1);
});

test('Revoke sends the id percent-encoded, shows a failure until the next action, and reloads the list', async (env) => {
  const odd = { ...ROW, id: 'a/b&c=d', label: 'Odd id', lastUsedAt: '2026-03-05T09:00:00Z' };
  const { page } = await signedInPage(env, {
    api: {
      [TOKENS]: [{ value: { status: 200, body: { tokens: [odd, ROW] } } }, { value: { status: 200, body: { tokens: [ROW] } } }],
      'DELETE *': [{ value: { status: 200, body: { ok: true } } }, { value: { status: 404, body: { error: 'No such token.' } } }],
    },
  });
  await openAgents(page);
  await page.getByText('Created Mar 4, 2026 · last used Mar 5, 2026 · expires Mar 4, 2027').waitFor();
  await page.getByRole('button', { name: 'Revoke Odd id' }).click();
  await page.getByRole('button', { name: 'Revoke Odd id' }).waitFor({ state: 'detached' });
  assert.equal((await apiCalls(page, 'DELETE'))[0].path, '/api/mcp-tokens?id=a%2Fb%26c%3Dd');
  assert.equal(await page.getByRole('alert').count(), 0);

  await page.getByRole('button', { name: 'Revoke Cursor on laptop' }).click();
  await page.getByRole('alert').filter({ hasText: 'Could not revoke the token.' }).waitFor();
  await waitUntil(async () => (await apiCalls(page, 'GET', '/api/mcp-tokens')).length === 3, { message: 'the list reloaded' });
  await page.getByRole('heading', { name: 'Connected tokens' }).scrollIntoViewIfNeeded();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'agents-revoke-failed');

  // A later revoke that works takes the failure away.
  await page.evaluate(() => (window.__mock.config.api['DELETE *'] = { value: { status: 200, body: { ok: true } } }));
  await page.getByRole('button', { name: 'Revoke Cursor on laptop' }).click();
  await waitUntil(async () => (await apiCalls(page, 'DELETE')).length === 3, { message: 'the second revoke' });
  await page.getByRole('alert').waitFor({ state: 'detached' });
});

test('a list that cannot be fetched shows the empty state', async (env) => {
  for (const outcome of [{ value: { status: 500, body: { error: 'down' } } }, { error: 'Velmora could not be reached. Check your connection.' }]) {
    const { page, context } = await signedInPage(env, { api: { [TOKENS]: outcome } });
    await openAgents(page);
    await page.getByText('No agents connected yet.').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    await context.close();
  }
});

test('Copy puts the snippet on the clipboard and says so for a moment', async (env) => {
  const { page, context } = await signedInPage(env, {}, { clock: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.origin });
  await openAgents(page);
  await page.getByRole('tab', { name: 'Any other agent' }).click();
  const panel = page.getByRole('tabpanel', { name: 'Any other agent' });
  await panel.getByRole('button', { name: 'Copy' }).click();
  await panel.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await snippet(page));
  await page.clock.runFor(1_700);
  assert.equal(await panel.getByRole('button', { name: 'Copied' }).count(), 1);
  await page.clock.runFor(200);
  await panel.getByRole('button', { name: 'Copy' }).waitFor();
});
