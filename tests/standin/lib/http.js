'use strict';
// Small HTTP helpers and the router the stand-in's route modules register with.

const crypto = require('node:crypto');

function sendJson(res, status, value, extraHeaders = {}) {
  const body = value === undefined ? '' : JSON.stringify(value);
  res.writeHead(status, {
    'content-type': 'application/json',
    'content-length': Buffer.byteLength(body),
    ...extraHeaders,
  });
  res.end(body);
}

function sendError(res, status, error, code) {
  sendJson(res, status, code ? { error, code } : { error });
}

// Reads the whole request body into a Buffer.
function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Parses a JSON body; undefined when it is not JSON.
function parseJson(buffer) {
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

function randomSecret() {
  return crypto.randomBytes(32).toString('base64url');
}

function sha256Base64url(text) {
  return crypto.createHash('sha256').update(text, 'ascii').digest('base64url');
}

// Routes: method + a path pattern with ":name" segments, matched against the path without
// its query. Handlers get (ctx) = {req, res, url, params, body, json, user}.
class Router {
  constructor() {
    this.routes = [];
  }

  add(method, pattern, handler, options = {}) {
    const names = [];
    const source = pattern
      .split('/')
      .map((part) => {
        if (part.startsWith(':')) {
          names.push(part.slice(1));
          return '([^/]+)';
        }
        return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      })
      .join('/');
    this.routes.push({ method, regex: new RegExp(`^${source}$`), names, handler, options });
  }

  // The route for a request, or null; `pathMatched` tells a 405 from a 404.
  find(method, pathname) {
    let pathMatched = false;
    for (const route of this.routes) {
      const m = route.regex.exec(pathname);
      if (!m) continue;
      pathMatched = true;
      if (route.method !== method && route.method !== '*') continue;
      const params = {};
      route.names.forEach((name, i) => {
        params[name] = decodeURIComponent(m[i + 1]);
      });
      return { route, params };
    }
    return pathMatched ? { route: null } : null;
  }
}

module.exports = { sendJson, sendError, readBody, parseJson, randomSecret, sha256Base64url, Router };
