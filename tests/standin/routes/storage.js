'use strict';
// Cloud storage for presigned uploads: PUT https://<bucket>.s3.velmora.localhost:<port>/uploads/<key>?X-Amz-...
// The body is streamed through a hash, never kept: what was received is recorded as its
// size and SHA-256 with the request's Content-Type and Content-Length.
//
//   GET /__standin/storage   every stored object, oldest first:
//                            {key, host, size, sha256, contentType, contentLength, userAgent}
//
// Scripted rules (see lib/control.js) answer in place of storage as for any path, once the
// body has been received.
//
// Switch (POST /__standin/config, cleared by reset):
//   storageReadPauseMs: n   reads nothing of an upload's body for its first n ms (a slow
//                           uplink: the sender's buffers fill and drain only afterwards)

const crypto = require('node:crypto');
const { sendJson } = require('../lib/http');

function makeStore() {
  return { objects: [] };
}

// Reads the body through a hash, after `pauseMs` without reading; resolves to {length, sha256}.
function consume(req, pauseMs) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    let length = 0;
    const read = () => {
      req.on('data', (chunk) => {
        length += chunk.length;
        hash.update(chunk);
      });
      req.on('end', () => resolve({ length, sha256: hash.digest('hex') }));
      req.resume();
    };
    req.on('error', reject);
    if (pauseMs > 0) {
      req.pause();
      setTimeout(read, pauseMs);
    } else {
      read();
    }
  });
}

function s3Error(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'content-type': 'application/xml', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

function register(router, { state }) {
  const store = () => state.area('storage', makeStore);

  router.add(
    'PUT',
    '/uploads/:key',
    ({ req, res, url, params, body }) => {
      if (!url.searchParams.has('X-Amz-Signature')) return s3Error(res, 403, 'AccessDenied', 'Request is not signed.');
      store().objects.push({
        key: params.key,
        host: req.headers.host,
        size: body.length,
        sha256: body.sha256,
        contentType: req.headers['content-type'] ?? null,
        contentLength: req.headers['content-length'] ?? null,
        userAgent: req.headers['user-agent'] ?? null,
      });
      res.writeHead(200, { etag: `"${body.sha256.slice(0, 32)}"`, 'content-length': 0 });
      res.end();
    },
    { stream: (req) => consume(req, Number(state.config.storageReadPauseMs) || 0) },
  );

  router.add('GET', '/__standin/storage', ({ res }) => sendJson(res, 200, store().objects));
}

module.exports = { register };
