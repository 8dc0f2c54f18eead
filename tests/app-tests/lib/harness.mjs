// Drives the real app under X through WebKitWebDriver (automation-enabled builds only).
import { deepStrictEqual } from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdtempSync, mkdirSync, openSync, readdirSync, readFileSync, readlinkSync, readSync, realpathSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const appBinary = process.argv[2];

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The pids of running app processes whose HOME is `home`'s (however they were started), of
// the test build's binary or of the copy given.
export function appPids(home, binaryPath = appBinary) {
  const binary = realpathSync(binaryPath);
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== binary) continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home.root}`)) pids.push(Number(name));
    } catch {
      // Gone, or not ours.
    }
  }
  return pids;
}

// A fresh home with its own XDG folders, so every test starts like a first run.
export function freshHome() {
  const root = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const env = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: join(root, '.local/share'),
    XDG_CACHE_HOME: join(root, '.cache'),
    XDG_CONFIG_HOME: join(root, '.config'),
    XDG_RUNTIME_DIR: join(root, 'run'),
  };
  for (const k of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR']) mkdirSync(env[k], { recursive: true, mode: 0o700 });
  return { root, env, dataDir: join(env.XDG_DATA_HOME, 'com.velmora.desktop'), cleanup: () => {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {}
  } };
}

// Watches the main loop of the app started with `home` from inside the program: the
// benchmarks' probe (bench/ipc_stamps.cpp, named by VELMORA_STALL_PROBE) is preloaded into it
// and keeps the longest stall of the loop in its stamp file (bytes 8 to 16, nanoseconds).
// Call before the app starts.
export function watchMainLoop(home) {
  const probe = process.env.VELMORA_STALL_PROBE;
  if (!probe) throw new Error('VELMORA_STALL_PROBE must name the main-loop probe (libipc_stamps.so)');
  const file = join(home.root, 'stamps');
  home.env.LD_PRELOAD = probe;
  home.env.BENCH_IPC_STAMPS = file;
  const at = (flags, use) => {
    const fd = openSync(file, flags);
    try {
      return use(fd);
    } finally {
      closeSync(fd);
    }
  };
  return {
    // The longest stall (ms) since the start or the last reset.
    longestStallMs: () => at('r', (fd) => {
      const b = Buffer.alloc(8);
      readSync(fd, b, 0, 8, 8);
      return Number(b.readBigUInt64LE(0)) / 1e6;
    }),
    reset: () => at('r+', (fd) => writeSync(fd, Buffer.alloc(8), 0, 8, 8)),
  };
}

// The limit is for what must happen in the end, not a measure of speed: a loaded machine (CI
// runs the cases side by side) can take many times longer than an idle one, so it is generous,
// and the case's CTest time-out is the last bound.
export async function waitFor(what, check, timeoutMs = 60000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
}

const here = dirname(fileURLToPath(import.meta.url));
const standinDir = join(here, '../../standin');

// The local stand-in of the service on the test build's origin, a port of the build folder's own
// (tests that use it hold CTest's "standin" lock). The certificates are those the test build trusts.
// `state`: a folder where the stand-in keeps its state across restarts (else it is in memory).
export async function startStandin({ state } = {}) {
  const ca = process.env.VELMORA_TEST_CA;
  const origin = process.env.VELMORA_TEST_ORIGIN;
  if (!ca || !origin) throw new Error('VELMORA_TEST_CA and VELMORA_TEST_ORIGIN must name the test build\'s stand-in');
  const port = new URL(origin).port;
  const launch = async () => {
    const args = [join(standinDir, 'server.js'), '--port', port, '--certs', dirname(ca), '--watch-stdin'];
    if (state) args.push('--state', state);
    const child = spawn(process.execPath, args, {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let err = '';
    child.stderr.on('data', (d) => {
      err += d;
      process.stderr.write(d);
    });
    await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('STANDIN_PORT=')) resolve();
      });
      child.on('exit', (code) => reject(Object.assign(new Error(`the stand-in ended (${code})`), { inUse: err.includes('EADDRINUSE') })));
    });
    return child;
  };
  // The previous test's stand-in may still be letting go of the fixed port.
  let child;
  for (let attempt = 0; ; attempt++) {
    try {
      child = await launch();
      break;
    } catch (e) {
      if (!e.inUse) throw e;
      if (attempt >= 25) {
        throw new Error(`the stand-in's port ${port} (the test build's origin ${origin}) is taken by another program: `
          + 'stop it, or configure the build for another port (VELMORA_STANDIN_PORT=<port> scripts/test-all)');
      }
      await sleep(200);
    }
  }
  const agent = { ca: readFileSync(ca) };
  async function call(method, path, body, token) {
    const { request } = await import('node:https');
    return new Promise((resolve, reject) => {
      // Names under .localhost are loopback (as curl resolves them); node asks the resolver.
      const lookup = (host, options, cb) =>
        options && options.all ? cb(null, [{ address: '127.0.0.1', family: 4 }]) : cb(null, '127.0.0.1', 4);
      const req = request(origin + path, { method, ca: agent.ca, lookup, headers: {
        'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) } }, (res) => {
        let data = '';
        res.on('data', (d) => (data += d));
        res.on('end', () => resolve({ status: res.statusCode, json: data ? JSON.parse(data) : null }));
      });
      req.on('error', reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }
  return {
    origin,
    ca,
    call,
    async token() {
      return (await call('POST', '/__standin/session', {})).json.access_token;
    },
    async requests() {
      return (await call('GET', '/__standin/requests')).json;
    },
    // Resolves once the stand-in has ended.
    stop() {
      const ended = child.exitCode !== null || child.signalCode !== null
        ? Promise.resolve()
        : new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      child.kill('SIGTERM');
      return ended;
    },
  };
}

// Puts a session file with a fresh token of the stand-in into `home`, as a sign-in leaves it.
export async function seedSession(home, standin) {
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  const session = { token: await standin.token(), expires_at: Math.floor(Date.now() / 1000) + 3600, user_id: 'usr_demo_0001' };
  writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify(session), { mode: 0o600 });
}

// Makes the stand-in's sign-in page the "browser" of an app started with `home`.
export function useStandinBrowser(home, standin) {
  execFileSync(join(standinDir, 'use-browser.sh'), [home.env.XDG_DATA_HOME, home.env.XDG_CONFIG_HOME]);
  home.env.STANDIN_CA = standin.ca;
  home.env.STANDIN_ORIGIN = standin.origin;
}

// `nice`: the app (and every process it starts) runs at that niceness.
export async function startApp({ home = freshHome(), args = [], binary = appBinary, nice = 0 } = {}) {
  const port = await freePort();
  const command = ['WebKitWebDriver', `--port=${port}`];
  if (nice) command.unshift('nice', '-n', String(nice));
  const driver = spawn(command[0], command.slice(1), { env: home.env, stdio: ['ignore', 'inherit', 'inherit'] });
  const base = `http://127.0.0.1:${port}`;
  let onRoundTrip = null;
  async function wd(method, path, body) {
    const started = performance.now();
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    onRoundTrip?.(`${method} ${path}`, performance.now() - started);
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  }
  await waitFor('the WebDriver', async () => (await fetch(base + '/status')).ok, 60000);
  const session = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
  });
  const sid = session.sessionId;
  const s = (path) => `/session/${sid}${path}`;
  const app = {
    home,
    wd,
    // `listener(what, ms)` hears of every WebDriver round trip from now on (null: none).
    onRoundTrip(listener) {
      onRoundTrip = listener;
    },
    async exec(script, ...args) {
      return wd('POST', s('/execute/sync'), { script, args });
    },
    // Runs an async function body; `done` is the last argument.
    async execAsync(script, ...args) {
      return wd('POST', s('/execute/async'), { script, args });
    },
    async invoke(cmd, args) {
      return wd('POST', s('/execute/async'), {
        script: `const done = arguments[arguments.length - 1];
          window.__VELMORA__.invoke(arguments[0], arguments[1]).then(v => done({ ok: true, value: v }), e => done({ ok: false, error: e }));`,
        args: [cmd, args ?? {}],
      });
    },
    // The WebDriver id of the first element matching a CSS selector (or an XPath starting
    // with "/").
    async find(selector) {
      const using = selector.startsWith('/') ? 'xpath' : 'css selector';
      const found = await wd('POST', s('/element'), { using, value: selector });
      return Object.values(found)[0];
    },
    // A real pointer click on the first element matching the selector.
    async clickElement(selector) {
      await wd('POST', s(`/element/${await app.find(selector)}/click`), {});
    },
    // Types `text` (WebDriver key codes allowed) into the first element matching the selector.
    async typeInto(selector, text) {
      await wd('POST', s(`/element/${await app.find(selector)}/value`), { text });
    },
    // Clicks the first button whose text contains `text`.
    async clickButton(text) {
      const clicked = await app.exec(`const b = [...document.querySelectorAll('button')].find(e => e.textContent.includes(arguments[0]));
        if (!b) return false; b.click(); return true;`, text);
      if (!clicked) throw new Error(`no button with "${text}"`);
    },
    // Runs WebDriver input actions (a pointer's moves, presses and releases) as the user's own.
    actions: (list) => wd('POST', s('/actions'), { actions: list }),
    bodyText: () => app.exec('return document.body.innerText'),
    title: () => wd('GET', s('/title')),
    url: () => wd('GET', s('/url')),
    rect: () => wd('GET', s('/window/rect')),
    setRect: (r) => wd('POST', s('/window/rect'), r),
    // A picture of the whole X screen (WebDriver's own screenshot waits for composited
    // layers, which the app does not use without a GPU).
    async screenshot(file) {
      await sleep(300);
      execFileSync('import', ['-window', 'root', file], { env: home.env, stdio: 'ignore' });
    },
    // Ends the session (and the app); `keepHome` leaves the home for a later start.
    async close({ keepHome = false } = {}) {
      try {
        await wd('DELETE', s(''));
      } catch {}
      driver.kill('SIGTERM');
      if (!keepHome) home.cleanup();
    },
  };
  return app;
}

// An app signed in from the start: a stand-in session file is in place before it reads it.
export async function startSignedInApp(standin, home = freshHome(), launch = {}) {
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  const session = { token: await standin.token(), expires_at: Math.floor(Date.now() / 1000) + 3600, user_id: 'usr_demo_0001' };
  writeFileSync(join(home.dataDir, 'session.json'), JSON.stringify(session), { mode: 0o600 });
  const app = await startApp({ home, ...launch });
  await waitFor('the page', () => app.exec('return !!window.__VELMORA__'));
  const status = await app.invoke('status');
  assert(status.ok && status.value.signed_in === true, `not signed in: ${JSON.stringify(status)}`);
  return app;
}

// A tiny test runner: named cases in order, a summary line, exit status.
// `--list` prints the case names; a case name after the binary runs only that case.
export async function run(cases) {
  if (process.argv.includes('--list')) {
    for (const [name] of cases) console.log(name);
    return;
  }
  const only = process.argv[3];
  let passed = 0;
  let failed = 0;
  for (const [name, fn] of cases) {
    if (only && name !== only) continue;
    try {
      await fn();
      passed++;
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n  ${e.stack || e}`);
    }
  }
  if (only && passed + failed === 0) {
    // A name that matches no case must not pass as an empty run.
    console.log(`not ok - no case named "${only}"`);
    failed++;
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function assertEqual(actual, expected, message = '') {
  try {
    deepStrictEqual(actual, expected);
  } catch {
    throw new Error(`${message} expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

// The pids of `pid`'s descendants whose command line names `program`.
export function descendants(pid, program) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const within = (p) => {
    for (let at = p; at > 1; at = parents.get(at) ?? 0) if (at === pid) return true;
    return false;
  };
  return [...parents.keys()].filter((p) => {
    if (p === pid || !within(p)) return false;
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(program);
    } catch {
      return false;
    }
  });
}
