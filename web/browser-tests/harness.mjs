// The browser tests' harness: serves the built page on 127.0.0.1 with the
// shell's content policy, starts Debian's Chromium through playwright-core,
// injects the mock native interface, and holds what the area files share (the
// test registry, the usual starting points and the mock's call records).

import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { deflateSync } from 'node:zlib';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = join(here, '..');
const dist = join(webRoot, 'dist');
// The page that mounts the camera rule editors on their own, served under /fixture/.
export const fixtureDist = join(here, 'fixture', 'dist');
export const shotsDir = join(webRoot, 'test-results');
const mockSource = readFileSync(join(here, 'mock-native.js'), 'utf8');
const SAMPLE_VIDEO = readFileSync(join(webRoot, '../tests/standin/media/sample.webm'));
const NOISE = Buffer.from(Array.from({ length: 200_000 }, (_, i) => (i * 2654435761) >>> 24));

// The mock's loopback endpoint (convertFileSrc's form); the shell's policy names its own.
export const LOOPBACK_ORIGIN = 'http://127.0.0.1:43117';
export const LOOPBACK = `${LOOPBACK_ORIGIN}/tok3n`;

// The map's tile server (the page's one outside origin, for images only). Tests answer its
// requests themselves, so nothing leaves the machine.
export const TILE_ORIGIN = 'https://tile.openstreetmap.org';

// The shell's policy, with the mock's loopback origin where the shell adds its own.
const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  `img-src 'self' data: blob: ${LOOPBACK_ORIGIN} ${TILE_ORIGIN}`,
  "worker-src 'self' blob:",
  `media-src 'self' blob: ${LOOPBACK_ORIGIN}`,
  `connect-src ${LOOPBACK_ORIGIN}`,
  "object-src 'none'",
  "frame-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export async function startServer() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('web/dist is missing: run npm run build first');
  const server = createServer(async (req, res) => {
    if (req.url === '/favicon.ico') {
      // The browser asks on its own; the page has none.
      res.writeHead(204);
      res.end();
      return;
    }
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const fixture = path === '/fixture' || path.startsWith('/fixture/');
    const root = fixture ? fixtureDist : dist;
    const rest = fixture ? path.slice('/fixture'.length) || '/' : path;
    const file = join(root, rest === '/' ? 'index.html' : rest);
    try {
      if (!file.startsWith(root)) throw new Error('outside');
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { server, origin: `http://127.0.0.1:${port}` };
}

/** Starts Chromium; a test that needs more (a fake camera) passes its own flags and closes it. */
export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

/** Chromium flags for a fake camera that plays `y4m` (in a loop) and needs no prompt. */
export const fakeCameraFlags = (y4m) => [
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  `--use-file-for-fake-video-capture=${y4m}`,
];

let media = null;

/**
 * Pictures made once per run with ffmpeg: a moving and a still y4m for the fake camera, and
 * an HLS folder (H.264, one-second segments) that the mock's camera addresses serve.
 */
export function testMedia() {
  if (media) return media;
  const dir = mkdtempSync(join(tmpdir(), 'velmora-media-'));
  const ff = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
  const moving = join(dir, 'moving.y4m');
  const still = join(dir, 'still.y4m');
  const hls = join(dir, 'hls');
  ff('-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=10', '-t', '3', '-pix_fmt', 'yuv420p', moving);
  ff('-f', 'lavfi', '-i', 'color=c=0x607080:size=320x180:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', still);
  execFileSync('mkdir', ['-p', hls]);
  ff('-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=15', '-t', '60', '-c:v', 'libx264', '-profile:v', 'baseline',
    '-pix_fmt', 'yuv420p', '-g', '15', '-f', 'hls', '-hls_time', '1', '-hls_list_size', '0',
    '-hls_segment_filename', join(hls, 'seg%03d.ts'), join(hls, 'stream.m3u8'));
  media = { moving, still, hls };
  return media;
}

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

// A 256-pixel map tile: a light ground with a faint grid, so tiles show where they join.
const TILE_PNG = (() => {
  const size = 256;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const line = x % 64 === 0 || y % 64 === 0 || x === size - 1 || y === size - 1;
      const [r, g, b] = line ? [214, 209, 198] : [241, 238, 231];
      row.writeUInt8(r, 1 + x * 3);
      row.writeUInt8(g, 2 + x * 3);
      row.writeUInt8(b, 3 + x * 3);
    }
    rows.push(row);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
})();

// The tile server's stand-in: every tile is TILE_PNG; the paths asked for are kept in
// `context.tileRequests` ("/{zoom}/{x}/{y}.png"), in order.
async function serveTiles(context) {
  context.tileRequests = [];
  await context.route(`${TILE_ORIGIN}/**`, (route) => {
    context.tileRequests.push(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 200, headers: { 'Content-Type': 'image/png' }, body: TILE_PNG });
  });
}

// A live camera's rolling playlist over the HLS folder's one-second segments, as ffmpeg keeps
// it: the six newest, one more each second since the context first asked (it starts six in),
// until `now`.
function livePlaylist(vod, startedAt, now) {
  const names = vod.split('\n').filter((l) => l && !l.startsWith('#'));
  const newest = Math.min(names.length - 1, 5 + Math.floor((now - startedAt) / 1000));
  const first = Math.max(0, newest - 5);
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:1', `#EXT-X-MEDIA-SEQUENCE:${first}`];
  for (let n = first; n <= newest; n++) lines.push('#EXTINF:1.000000,', names[n]);
  return `${lines.join('\n')}\n`;
}

// The mock's loopback endpoint: local files (but "noise.mp4", which holds no video) and
// service videos and clips play the sample video, other service media (snapshots, images) answer a small picture, and camera playlists
// and segments come from the HLS folder of `testMedia` (every camera plays the same one, live:
// `livePlaylist`). The camera files asked for are kept in `context.cameraRequests`, in order;
// setting `context.cameraStoppedAt` (a time) stops every camera's stream there.
async function serveLoopback(context) {
  context.cameraRequests = [];
  let liveSince = null;
  await context.route(`${LOOPBACK_ORIGIN}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    const video = { ...cors, 'Content-Type': 'video/webm' };
    if (path.startsWith('/tok3n/asset/')) {
      // A file named like a video that holds other bytes.
      const body = path.endsWith('/noise.mp4') ? NOISE : SAMPLE_VIDEO;
      return route.fulfill({ status: 200, headers: video, body });
    }
    if (/^\/tok3n\/velmora-media\/\/api\/videos\/(clip\?|[^/]+\/stream)/.test(path)) {
      return route.fulfill({ status: 200, headers: video, body: SAMPLE_VIDEO });
    }
    if (path.startsWith('/tok3n/velmora-media/')) {
      return route.fulfill({ status: 200, headers: { ...cors, 'Content-Type': 'image/png' }, body: PNG });
    }
    const m = /^\/tok3n\/velmora-rtsp\/[A-Za-z0-9_-]+\/([a-z0-9]+\.(m3u8|ts))$/.exec(path);
    if (m && media) {
      context.cameraRequests.push(m[1]);
      try {
        let body = await readFile(join(media.hls, m[1]));
        if (m[2] === 'm3u8') body = livePlaylist(body.toString(), (liveSince ??= Date.now()), context.cameraStoppedAt ?? Date.now());
        const type = m[2] === 'm3u8' ? 'application/vnd.apple.mpegurl' : 'video/mp2t';
        return route.fulfill({ status: 200, headers: { ...cors, 'Content-Type': type }, body });
      } catch {
        // Missing: 404 below.
      }
    }
    return route.fulfill({ status: 404, headers: cors, body: '' });
  });
}

export const SIGNED_IN = { signed_in: true, user_id: 'u1', origin: 'https://velmora.test', version: '0.1.12', platform: 'linux' };
export const SIGNED_OUT = { ...SIGNED_IN, signed_in: false, user_id: null };

export const ACCOUNT = {
  summary: { developer: false, unlimited: false, prepaidBalanceUsd: 0, freeMinutesLeft: 18, freeMinutesTotal: 30 },
  user: { name: 'Ada Marsh', email: 'ada@example.test' },
  workspace: { plan: 'FREE', name: 'Marsh Logistics' },
  chats: [
    { id: 'c1', title: 'Loading dock, Monday', updatedAt: '2026-03-02T10:00:00Z', status: 'ready' },
    { id: 'c2', title: 'Front gate night shift', updatedAt: '2026-03-03T09:00:00Z', status: 'indexing' },
    { id: 'c3', title: 'Warehouse aisle 4', updatedAt: '2026-02-20T08:00:00Z', status: 'failed' },
    { id: 'c4', title: 'Parking lot review', updatedAt: '2026-02-10T08:00:00Z', status: 'idle' },
  ],
};

/**
 * Opens the page with a configured mock: {commands: {cmd: outcome}, api: {"METHOD path": outcome}}.
 * `storage` fills local storage before the page's scripts run; `path` opens another page of the
 * server (the rule editors' fixture); requests whose address matches `fail` fail, as a script
 * file that can't be loaded does.
 */
export async function openPage(
  browser,
  origin,
  config = {},
  { viewport = { width: 1280, height: 840 }, clock = false, storage = null, path = '/', fail = null, hold = null } = {},
) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  if (fail) await context.route(fail, (route) => route.abort());
  // Requests matching `hold` wait until the test calls context.release().
  if (hold) {
    let release;
    const released = new Promise((r) => (release = r));
    context.release = release;
    await context.route(hold, async (route) => {
      await released;
      await route.continue();
    });
  }
  await serveLoopback(context);
  await serveTiles(context);
  const page = await context.newPage();
  page.setDefaultTimeout(5_000);
  const errors = [];
  context.pageErrors = errors;
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (clock) {
    // Page time stands still except when a test moves it on.
    await page.clock.install({ time: new Date('2026-03-04T12:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-04T12:00:01Z'));
  }
  const setup = `\nObject.assign(window.__mock.config.commands, ${JSON.stringify(config.commands ?? {})});\nObject.assign(window.__mock.config.api, ${JSON.stringify(config.api ?? {})});`;
  await page.addInitScript({ content: mockSource + setup });
  if (storage) {
    // Only on the first load, so what the page stores itself survives a reload.
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.goto(`${origin}${path}`);
  return { page, context, errors };
}

export async function waitUntil(fn, { timeout = 5_000, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${message} (last: ${JSON.stringify(last)})`);
}

export async function shot(page, name) {
  await mkdir(shotsDir, { recursive: true });
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}

export function mockCalls(page, cmd) {
  return page.evaluate((c) => window.__mock.callsOf(c).map((x) => x.args), cmd);
}

export function apiCalls(page, method, path) {
  return page.evaluate(([m, p]) => window.__mock.apiCalls(m, p).map((x) => x.args), [method, path]);
}

// ---------------------------------------------------------------------------
// The registry the area files fill and run.mjs runs.

export const tests = [];

/**
 * Registers a browser test; `fn` gets {browser, origin}. `timeoutMs` (30 s when not given) is
 * for a test whose rounds take long by design.
 */
export function test(name, fn, { timeoutMs = 30_000 } = {}) {
  tests.push({ name, fn, timeoutMs });
}

// ---------------------------------------------------------------------------
// Starting points

export const ACCOUNT_PATH = 'POST /api/desktop/account';

/** A mock configuration of a signed-in start whose account loads; `extra` adds commands and calls. */
export const ready = (extra = {}) => ({
  commands: { status: { value: SIGNED_IN }, ...(extra.commands ?? {}) },
  api: { [ACCOUNT_PATH]: { value: { status: 200, body: ACCOUNT } }, ...(extra.api ?? {}) },
});

/** Opens the page signed in and waits until the sidebar lists the account's chats. */
export async function signedInPage(env, extra, options) {
  const r = await openPage(env.browser, env.origin, ready(extra), options);
  await r.page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
  return r;
}

/** The in-app locations the page has logged, oldest first. */
export const navLines = async (page) =>
  (await mockCalls(page, 'diag_log')).filter((a) => a.tag === 'nav').map((a) => a.message);

/** The room (px) between the characters on either side of each " · " in `locator`'s text. */
export const separatorGaps = (locator) =>
  locator.evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const chars = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) for (let i = 0; i < n.data.length; i++) chars.push([n, i]);
    const text = chars.map(([n, i]) => n.data[i]).join('');
    const rect = ([n, i]) => {
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + 1);
      return r.getBoundingClientRect();
    };
    const gaps = [];
    for (let at = text.indexOf(' · '); at > 0; at = text.indexOf(' · ', at + 3)) {
      gaps.push(rect(chars[at + 3]).left - rect(chars[at - 1]).right);
    }
    return { gaps, em: parseFloat(getComputedStyle(el).fontSize) };
  });
