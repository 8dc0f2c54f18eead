'use strict';
// Agent access tokens for the MCP server, per user, kept in memory.
//
//   GET    /api/mcp-tokens            {tokens: [{id, label, createdAt, lastUsedAt, expiresAt}]}, newest first
//   POST   /api/mcp-tokens {label, days}   {token, id}; label 1 to 40 characters, days 30, 90 or 365
//   DELETE /api/mcp-tokens?id=ID      {ok: true}; 404 when there is no such token
//
// The token text is shown once: the list never carries it.

const crypto = require('node:crypto');
const { sendJson, sendError, randomSecret } = require('../lib/http');
const { TOKEN_PREFIX } = require('../lib/state');

const MAX_LABEL = 40;
const DAYS = [30, 90, 365];

function register(router, { state }) {
  const store = () => state.area('agents', () => ({ tokens: new Map() })); // id -> record

  const entry = (t) => ({ id: t.id, label: t.label, createdAt: t.createdAt, lastUsedAt: t.lastUsedAt, expiresAt: t.expiresAt });

  router.add('GET', '/api/mcp-tokens', ({ res }) => {
    const tokens = [...store().tokens.values()].sort((a, b) => b.createdAt.localeCompare(a.createdAt) || b.seq - a.seq).map(entry);
    sendJson(res, 200, { tokens });
  }, { auth: true });

  router.add('POST', '/api/mcp-tokens', ({ res, json }) => {
    if (!json || typeof json !== 'object') return sendError(res, 400, 'Send a JSON object.');
    const label = typeof json.label === 'string' ? json.label.trim() : '';
    if (!label || [...label].length > MAX_LABEL) return sendError(res, 400, `Give the token a name of at most ${MAX_LABEL} characters.`, 'invalid_label');
    if (!DAYS.includes(json.days)) return sendError(res, 400, 'Choose 30, 90 or 365 days.', 'invalid_days');
    const now = Date.now();
    const record = {
      id: `mcp_${crypto.randomBytes(6).toString('hex')}`,
      seq: store().tokens.size,
      label,
      createdAt: new Date(now).toISOString(),
      lastUsedAt: null,
      expiresAt: new Date(now + json.days * 24 * 3600 * 1000).toISOString(),
      token: TOKEN_PREFIX + randomSecret(),
    };
    store().tokens.set(record.id, record);
    sendJson(res, 200, { token: record.token, id: record.id });
  }, { auth: true });

  router.add('DELETE', '/api/mcp-tokens', ({ res, url }) => {
    const id = url.searchParams.get('id');
    if (!id || !store().tokens.delete(id)) return sendError(res, 404, 'No such token.', 'not_found');
    sendJson(res, 200, { ok: true });
  }, { auth: true });
}

module.exports = { register };
