'use strict';
// Browser sign-in, the token exchange, sign-out, the account summary and usage events.

const { sendJson, sendError, parseJson, randomSecret, sha256Base64url } = require('../lib/http');
const { DEFAULT_LIFETIME } = require('../lib/state');
const { makeStore: makeChats } = require('./chats');

const SECRET = /^[A-Za-z0-9_-]{43}$/;
const REDIRECT = /^http:\/\/127\.0\.0\.1:\d{1,5}\/callback$/;
const CODE_LIFETIME_MS = 10 * 60 * 1000;

function register(router, { state }) {
  // The connect page: the demo user is signed in at once and sent back to the callback.
  router.add('GET', '/desktop/connect', ({ res, url }) => {
    const q = url.searchParams;
    const challenge = q.get('challenge') || '';
    const sentState = q.get('state') || '';
    const redirectUri = q.get('redirect_uri') || '';
    if ([...q.keys()].length !== 3 || !SECRET.test(challenge) || !SECRET.test(sentState) || !REDIRECT.test(redirectUri)) {
      res.writeHead(400, { 'content-type': 'text/plain' });
      return res.end('Invalid connect request');
    }
    let location;
    if (state.config.connect === 'deny') {
      location = `${redirectUri}?state=${encodeURIComponent(sentState)}&error=access_denied`;
    } else {
      const code = randomSecret();
      state.codes.set(code, { challenge, redirectUri, userId: state.user.id, createdAt: Date.now(), used: false });
      location = `${redirectUri}?code=${code}&state=${encodeURIComponent(sentState)}`;
    }
    res.writeHead(302, { location, 'cache-control': 'no-store' });
    res.end();
  });

  // The exchange: the body must be exactly the client's compact, key-sorted JSON.
  router.add('POST', '/api/desktop/token', ({ res, body }) => {
    const raw = body.toString('utf8');
    const sent = parseJson(body);
    const client = sent && sent.client;
    const fail = (why) => sendError(res, 400, why, 'invalid_grant');
    if (!sent || typeof sent !== 'object' || !client || typeof client !== 'object') return fail('Malformed exchange.');
    const expected = JSON.stringify({
      client: { app_version: client.app_version, arch: client.arch, platform: client.platform },
      code: sent.code,
      redirect_uri: sent.redirect_uri,
      verifier: sent.verifier,
    });
    if (raw !== expected) return fail('The exchange body is not in its exact form.');
    if (![client.app_version, client.arch, client.platform].every((v) => typeof v === 'string' && v))
      return fail('The client description is incomplete.');
    const entry = state.codes.get(sent.code);
    if (!entry || entry.used || Date.now() - entry.createdAt > CODE_LIFETIME_MS) return fail('Unknown or used code.');
    entry.used = true;
    if (entry.redirectUri !== sent.redirect_uri) return fail('The redirect address differs.');
    if (typeof sent.verifier !== 'string' || !SECRET.test(sent.verifier) || sha256Base64url(sent.verifier) !== entry.challenge)
      return fail('The verifier does not match the challenge.');
    const token = state.issueToken(DEFAULT_LIFETIME);
    sendJson(res, 200, { access_token: token, expires_in: DEFAULT_LIFETIME, user_id: entry.userId });
  });

  router.add('POST', '/api/desktop/logout', ({ req, res, user }) => {
    if (!user) return sendError(res, 401, 'Sign in to Velmora.', 'unauthorized');
    state.tokens.delete(req.headers.authorization.slice(7));
    sendJson(res, 200, { ok: true });
  }, { auth: false });

  const account = ({ res, user }) => {
    const chats = state.has('chats') ? state.area('chats', makeChats).list() : [];
    sendJson(res, 200, {
      summary: { developer: false, unlimited: false, prepaidBalanceUsd: 5, freeMinutesLeft: 42, freeMinutesTotal: 60 },
      user: { name: user.name, email: user.email },
      chats,
      workspace: { plan: 'DEVELOPER', name: 'Demo workspace' },
    });
  };
  router.add('POST', '/api/desktop/account', account, { auth: true });
  router.add('GET', '/api/desktop/account', account, { auth: true });

  router.add('POST', '/api/desktop/events', ({ res, json }) => {
    if (!json || !Array.isArray(json.events)) return sendError(res, 400, 'Send a list of events.');
    sendJson(res, 200, { ok: true, accepted: json.events.length });
  }, { auth: true });
}

module.exports = { register };
