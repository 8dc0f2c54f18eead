'use strict';
// Media: the service's media paths and the storage objects they point to.
//
//   GET /api/videos/:id/stream[?download=1]       302 to a signed storage address of the video
//   GET /api/videos/clip?videoId=..&startSec=..&endSec=..   the clip's bytes themselves
//   GET /api/cameras/:id/snapshot[?v=N]           a PNG
//   GET /api/cameras/sightings/:id/image          a PNG
//   GET /api/cameras/alerts/:id/image             a PNG
//   GET /media-objects/:key?X-Amz-Expires=..&X-Amz-Signature=..   storage (any host); Range honoured
//
// Video ids: "sample" is a small real WebM (media/sample.webm, 320x240 VP8, 4 s); "bytes-N"
// is N synthetic bytes (byte i = i % 251), up to 8 GiB, generated as they are sent; a video
// made from a local file (POST /__standin/videos, routes/videos.js) is that file. A clip of
// "sample" is the sample; a clip of "bytes-N" is those N bytes.
//
// Storage switches (POST /__standin/config, cleared by reset):
//   storageRanges: "ignore"  answers 200 with the whole object whatever the Range header
//   storageNoLength: true    sends no Content-Length (chunked)
//   storageCutAt: f          closes the connection after the fraction f (0..1) of the body
//   storageCuts: n           ... for the next n answers only (every answer without it)
//   storageCutAnswers: [i..] ... for these storage answers only, counted from 1 since the reset
//   storageStallAt: f        stops sending after the fraction f of the body and stays silent

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { sendError } = require('../lib/http');

const SECRET = crypto.randomBytes(32);
const LIFETIME_SECONDS = 3600;
const MAX_SYNTHETIC = 8 * 1024 ** 3;
const SAMPLE = fs.readFileSync(path.join(__dirname, '..', 'media', 'sample.webm'));
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

// 64 KiB-ish of the repeating pattern, so any offset can be sliced out of it.
const PERIOD = 251;
const PATTERN = Buffer.alloc(PERIOD * 262);
for (let i = 0; i < PATTERN.length; i++) PATTERN[i] = i % PERIOD;
const CHUNK = PERIOD * 261;

function object(key, state) {
  const stored = state?.areas.has('videos') ? state.area('videos').videos.get(key) : null;
  if (stored?.data) return { type: 'video/mp4', size: stored.data.length, slice: (a, b) => stored.data.subarray(a, b) };
  if (key === 'sample') return { type: 'video/webm', size: SAMPLE.length, slice: (a, b) => SAMPLE.subarray(a, b) };
  const m = /^bytes-(\d{1,11})$/.exec(key);
  if (!m || Number(m[1]) > MAX_SYNTHETIC) return null;
  const size = Number(m[1]);
  return {
    type: 'video/mp4',
    size,
    slice: (a, b) => {
      const start = a % PERIOD;
      return PATTERN.subarray(start, start + (b - a));
    },
  };
}

function sign(key, expires) {
  return crypto.createHmac('sha256', SECRET).update(`${key}\n${expires}`).digest('hex');
}

function signedAddress(req, key) {
  const expires = Math.floor(Date.now() / 1000) + LIFETIME_SECONDS;
  const port = req.socket.localPort;
  return `https://bucket.s3.velmora.localhost:${port}/media-objects/${encodeURIComponent(key)}` +
    `?X-Amz-Expires=${expires}&X-Amz-Signature=${sign(key, expires)}`;
}

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" for an object of `size` bytes:
// {start, end} (inclusive), 'unsatisfiable', or null (serve the whole object).
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec((header || '').trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - n), end: size - 1 };
  }
  const start = Number(m[1]);
  if (m[2] !== '' && Number(m[2]) < start) return null;
  if (start >= size) return 'unsatisfiable';
  const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  return { start, end };
}

function drained(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

// Sends bytes [start, end] of `obj`, chunk by chunk with back-pressure, obeying the switches.
async function sendObject(res, obj, start, end, config) {
  const total = end - start + 1;
  const cutAt = typeof config.storageCutAt === 'number' ? Math.floor(total * config.storageCutAt) : null;
  const stallAt = typeof config.storageStallAt === 'number' ? Math.floor(total * config.storageStallAt) : null;
  const stopAt = cutAt ?? stallAt;
  let sent = 0;
  let offset = start;
  while (offset <= end) {
    if (res.destroyed) return;
    let n = Math.min(CHUNK, end - offset + 1);
    if (stopAt !== null) n = Math.min(n, stopAt - sent);
    if (n <= 0) break;
    const piece = obj.slice(offset, offset + n);
    offset += n;
    sent += n;
    if (!res.write(piece)) await drained(res);
  }
  if (cutAt !== null && sent < total) {
    res.write(Buffer.alloc(0), () => setTimeout(() => res.socket?.destroy(), 50));
    return;
  }
  if (stallAt !== null && sent < total) return; // silent until the client gives up
  res.end();
}

function register(router, { state }) {
  const videoStream = ({ req, res, params }) => {
    if (!object(params.id, state)) return sendError(res, 404, 'This video no longer exists.', 'not_found');
    res.writeHead(302, { location: signedAddress(req, params.id), 'content-length': 0 });
    res.end();
  };
  router.add('GET', '/api/videos/:id/stream', videoStream, { auth: true });

  router.add('GET', '/api/videos/clip', ({ res, url }) => {
    const obj = object(url.searchParams.get('videoId') || '', state);
    if (!obj) return sendError(res, 404, 'This video no longer exists.', 'not_found');
    res.writeHead(200, { 'content-type': obj.type, 'content-length': obj.size });
    sendObject(res, obj, 0, obj.size - 1, {});
  }, { auth: true });

  const image = ({ res }) => {
    res.writeHead(200, { 'content-type': 'image/png', 'content-length': PNG.length });
    res.end(PNG);
  };
  router.add('GET', '/api/cameras/:id/snapshot', image, { auth: true });
  router.add('GET', '/api/cameras/sightings/:id/image', image, { auth: true });
  router.add('GET', '/api/cameras/alerts/:id/image', image, { auth: true });

  router.add('GET', '/media-objects/:key', async ({ req, res, params, url }) => {
    const expires = Number(url.searchParams.get('X-Amz-Expires'));
    const signature = url.searchParams.get('X-Amz-Signature') || '';
    const expected = sign(params.key, expires);
    if (signature.length !== expected.length || !crypto.timingSafeEqual(Buffer.from(signature), Buffer.from(expected)) ||
        !(expires * 1000 > Date.now())) {
      res.writeHead(403, { 'content-type': 'application/xml' });
      return res.end('<Error><Code>AccessDenied</Code></Error>');
    }
    const obj = object(params.key, state);
    if (!obj) {
      res.writeHead(404, { 'content-type': 'application/xml' });
      return res.end('<Error><Code>NoSuchKey</Code></Error>');
    }
    const config = state.config;
    const range = config.storageRanges === 'ignore' ? null : parseRange(req.headers.range, obj.size);
    if (range === 'unsatisfiable') {
      res.writeHead(416, { 'content-range': `bytes */${obj.size}`, 'content-type': 'application/xml' });
      return res.end('<Error><Code>InvalidRange</Code></Error>');
    }
    const start = range ? range.start : 0;
    const end = range ? range.end : obj.size - 1;
    const headers = { 'content-type': obj.type, 'accept-ranges': 'bytes' };
    if (!config.storageNoLength) headers['content-length'] = end - start + 1;
    if (range) headers['content-range'] = `bytes ${start}-${end}/${obj.size}`;
    res.writeHead(range ? 206 : 200, headers);
    if (obj.size === 0) return res.end();
    let switches = config;
    if (typeof config.storageCutAt === 'number' && Array.isArray(config.storageCutAnswers)) {
      config.storageAnswers = (config.storageAnswers ?? 0) + 1;
      if (!config.storageCutAnswers.includes(config.storageAnswers)) switches = { ...config, storageCutAt: undefined };
    } else if (typeof config.storageCutAt === 'number' && typeof config.storageCuts === 'number') {
      if (config.storageCuts > 0) config.storageCuts -= 1;
      else switches = { ...config, storageCutAt: undefined };
    }
    await sendObject(res, obj, start, end, switches);
  });
}

module.exports = { register };
