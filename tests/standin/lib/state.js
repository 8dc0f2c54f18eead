'use strict';
// The stand-in's whole memory: the demo user, sign-in codes, issued tokens and the
// per-area stores that route modules keep. `reset` forgets everything but the user.

const { randomSecret } = require('./http');

const TOKEN_PREFIX = 'vlm_';
const DEFAULT_LIFETIME = 30 * 24 * 3600;

class State {
  constructor() {
    this.user = { id: 'usr_demo_0001', name: 'Demo User', email: 'demo@velmora.localhost' };
    this.reset();
  }

  reset() {
    this.codes = new Map(); // code -> {challenge, redirectUri, userId, createdAt, used}
    this.tokens = new Map(); // token -> {userId, expiresAt (ms)}
    this.config = { connect: 'approve' };
    this.areas = new Map(); // area name -> its store (see `area`)
  }

  // A module's own store, created on first use.
  area(name, make) {
    if (!this.areas.has(name)) this.areas.set(name, make());
    return this.areas.get(name);
  }

  issueToken(lifetimeSeconds = DEFAULT_LIFETIME) {
    const token = TOKEN_PREFIX + randomSecret();
    this.tokens.set(token, { userId: this.user.id, expiresAt: Date.now() + lifetimeSeconds * 1000 });
    return token;
  }

  // The user a request's bearer token belongs to, or null.
  userFor(req) {
    const header = req.headers.authorization || '';
    if (!header.startsWith('Bearer ')) return null;
    const entry = this.tokens.get(header.slice(7));
    if (!entry || entry.expiresAt <= Date.now()) return null;
    return this.user;
  }
}

module.exports = { State, TOKEN_PREFIX, DEFAULT_LIFETIME };
