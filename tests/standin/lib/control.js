'use strict';
// Test control: the request record, scripted answers and switches, all under /__standin/.
//
//   GET  /__standin/requests          every recorded request, oldest first (with the client's
//                                     port and whether its TLS session was resumed)
//   GET  /__standin/stalled           {count}: the connections "stall" rules hold open now
//   POST /__standin/reset             forget requests, rules, codes, tokens and stores
//   POST /__standin/script            add a rule (JSON, see below); answers {id}
//   POST /__standin/config            switches: {"connect": "approve" | "deny"}
//   POST /__standin/session           a token for the demo user: {"expiresIn"?: seconds}
//
// A rule answers matching requests in place of the routes:
//   {"method"?: "GET", "path": "/api/x", "prefix"?: false, "times"?: n,
//    "action"?: "respond" | "stall" | "destroy" | "cut",
//    "status"?: 200, "headers"?: {...}, "body"?: "text", "bodyBase64"?: "...", "bodyBytes"?: n,
//    "cutAfter"?: n,
//    "delayMs"?: n}
// "respond" sends status, headers and the body ("body", the bytes of "bodyBase64", or
// "bodyBytes" bytes of "a");
// "stall" never answers; "destroy" closes the connection without answering; "cut" sends
// the head announcing the full body, then "cutAfter" bytes of it (default half), then closes.

const { sendJson, sendError, parseJson } = require('./http');

const KEEP_BODY_BYTES = 64 * 1024;

class Control {
  constructor(state) {
    this.state = state;
    this.requests = [];
    this.rules = [];
    this.nextRule = 1;
    this.stalled = new Set();
  }

  reset() {
    this.requests = [];
    this.rules = [];
    for (const res of this.stalled) res.destroy();
    this.stalled.clear();
    this.state.reset();
  }

  record(req, url, body) {
    this.requests.push({
      seq: this.requests.length,
      method: req.method,
      path: url.pathname + url.search,
      headers: req.headers,
      bodyLength: body.length,
      body: Buffer.isBuffer(body) && body.length <= KEEP_BODY_BYTES ? body.toString('utf8') : null,
      // The client's end of the connection, and whether its TLS session was resumed.
      connection: { port: req.socket.remotePort, resumed: req.socket.isSessionReused() },
    });
  }

  // The first live rule for this request, used up by one; or null.
  takeRule(req, url) {
    const path = url.pathname + url.search;
    for (const rule of this.rules) {
      if (rule.method && rule.method !== req.method) continue;
      if (rule.prefix ? !path.startsWith(rule.path) : path !== rule.path && url.pathname !== rule.path) continue;
      if (rule.times !== undefined) {
        if (rule.times <= 0) continue;
        rule.times -= 1;
      }
      return rule;
    }
    return null;
  }

  play(rule, req, res) {
    const run = () => {
      const action = rule.action || 'respond';
      if (action === 'stall') {
        this.stalled.add(res.socket);
        res.socket.on('close', () => this.stalled.delete(res.socket));
        return;
      }
      if (action === 'destroy') {
        req.socket.destroy();
        return;
      }
      let body;
      if (rule.bodyBytes !== undefined) body = Buffer.alloc(rule.bodyBytes, 'a');
      else if (rule.bodyBase64 !== undefined) body = Buffer.from(rule.bodyBase64, 'base64');
      else body = Buffer.from(rule.body ?? '', 'utf8');
      const headers = { 'content-length': body.length, ...(rule.headers || {}) };
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type') && body.length)
        headers['content-type'] = 'application/json';
      res.writeHead(rule.status ?? 200, headers);
      if (action === 'cut') {
        const cutAfter = rule.cutAfter ?? Math.floor(body.length / 2);
        res.write(body.subarray(0, cutAfter), () => setTimeout(() => res.socket.destroy(), 50));
        return;
      }
      res.end(body);
    };
    if (rule.delayMs) setTimeout(run, rule.delayMs);
    else run();
  }

  register(router) {
    router.add('GET', '/__standin/requests', ({ res }) => sendJson(res, 200, this.requests));
    router.add('GET', '/__standin/stalled', ({ res }) => sendJson(res, 200, { count: this.stalled.size }));
    router.add('POST', '/__standin/reset', ({ res }) => {
      this.reset();
      sendJson(res, 200, { ok: true });
    });
    router.add('POST', '/__standin/script', ({ res, body }) => {
      const rule = parseJson(body);
      if (!rule || typeof rule.path !== 'string') return sendError(res, 400, 'A rule needs a path.');
      rule.id = this.nextRule++;
      this.rules.push(rule);
      sendJson(res, 200, { id: rule.id });
    });
    router.add('POST', '/__standin/config', ({ res, body }) => {
      const change = parseJson(body);
      if (!change || typeof change !== 'object') return sendError(res, 400, 'Send a JSON object.');
      Object.assign(this.state.config, change);
      sendJson(res, 200, this.state.config);
    });
    router.add('POST', '/__standin/session', ({ res, body }) => {
      const options = parseJson(body) || {};
      const expiresIn = options.expiresIn ?? 3600;
      const token = this.state.issueToken(expiresIn);
      sendJson(res, 200, { access_token: token, expires_in: expiresIn, user_id: this.state.user.id });
    });
  }
}

module.exports = { Control };
