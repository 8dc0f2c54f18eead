// The browser tests' harness: serves the built page on 127.0.0.1 with the
// shell's content policy, starts Debian's Chromium through playwright-core,
// injects the mock native interface, and holds what the area files share (the
// test registry, the usual starting points and the mock's call records).

import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = join(here, '..');
const dist = join(webRoot, 'dist');
export const shotsDir = join(webRoot, 'test-results');
const mockSource = readFileSync(join(here, 'mock-native.js'), 'utf8');
const SAMPLE_VIDEO = readFileSync(join(webRoot, '../tests/standin/media/sample.webm'));

// The mock's loopback media origin (see mock-native.js), named as the shell names its own.
export const LOOPBACK_ORIGIN = 'http://127.0.0.1:43117';

const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  `img-src 'self' data: blob: ${LOOPBACK_ORIGIN}`,
  "worker-src 'self' blob:",
  `media-src 'self' blob: ${LOOPBACK_ORIGIN}`,
  "connect-src 'none'",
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
    const file = join(dist, path === '/' ? 'index.html' : path);
    try {
      if (!file.startsWith(dist)) throw new Error('outside');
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

export async function launch() {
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
    ],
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

/** Opens the page with a configured mock: {commands: {cmd: outcome}, api: {"METHOD path": outcome}}. */
export async function openPage(browser, origin, config = {}, { viewport = { width: 1280, height: 840 }, clock = false } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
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
  // Local files (the shell's loopback asset addresses) all play the sample video.
  await page.route(`${LOOPBACK_ORIGIN}/**`, (route) =>
    route.fulfill({ status: 200, body: SAMPLE_VIDEO, headers: { 'Content-Type': 'video/webm', 'Access-Control-Allow-Origin': '*' } }),
  );
  const setup = `\nObject.assign(window.__mock.config.commands, ${JSON.stringify(config.commands ?? {})});\nObject.assign(window.__mock.config.api, ${JSON.stringify(config.api ?? {})});`;
  await page.addInitScript({ content: mockSource + setup });
  await page.goto(`${origin}/`);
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

/** Registers a browser test; `fn` gets {browser, origin}. */
export function test(name, fn) {
  tests.push({ name, fn });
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
