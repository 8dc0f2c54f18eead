'use strict';
// The stand-in's whole memory: the demo user, sign-in codes, issued tokens and the
// per-area stores that route modules keep. `reset` forgets everything but the user.
// `snapshot` and `restore` carry the tokens and stores across restarts (lib/persist.js).

const { randomSecret } = require('./http');

const TOKEN_PREFIX = 'vlm_';
const DEFAULT_LIFETIME = 30 * 24 * 3600;

// Fills a new store with restored fields. Maps and lists are filled in place, since a
// store's methods may hold on to the ones it was made with.
function layOver(store, saved) {
  for (const [key, value] of Object.entries(saved)) {
    const own = store[key];
    if (own instanceof Map && value instanceof Map) {
      own.clear();
      for (const [k, v] of value) own.set(k, v);
    } else if (Array.isArray(own) && Array.isArray(value)) {
      own.length = 0;
      for (const item of value) own.push(item);
    } else {
      store[key] = value;
    }
  }
}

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
    this.saved = new Map(); // area name -> its restored fields, until the area is first used
  }

  // A module's own store, created on first use (over what a restored state saved of it).
  area(name, make = () => ({})) {
    if (!this.areas.has(name)) {
      const store = make();
      if (this.saved.has(name)) layOver(store, this.saved.get(name));
      this.saved.delete(name);
      this.areas.set(name, store);
    }
    return this.areas.get(name);
  }

  has(name) {
    return this.areas.has(name) || this.saved.has(name);
  }

  // What lib/persist.js keeps across restarts: the live tokens and every area's data.
  snapshot(version) {
    const now = Date.now();
    const tokens = new Map([...this.tokens].filter(([, entry]) => entry.expiresAt > now));
    const areas = Object.fromEntries(this.saved);
    for (const [name, store] of this.areas) areas[name] = store;
    return { version, tokens, areas };
  }

  restore(saved) {
    this.tokens = saved.tokens;
    this.saved = new Map(Object.entries(saved.areas));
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
