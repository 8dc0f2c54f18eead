// Network cameras in the real app against a local RTSP camera (GStreamer's RTSP server, in
// tests/support/rtsp_source.py): connecting, the failure sentences, stopping and quitting,
// the camera scheme over the loopback endpoint, and recorded pieces from the page.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { appPids, assert, assertEqual, freePort, run, startApp, waitFor } from './lib/harness.mjs';
import { startCamera } from './lib/rtsp_camera.mjs';

async function readyApp() {
  const app = await startApp();
  await waitFor('the page', () => app.exec('return !!window.__VELMORA__'));
  const [pid] = appPids(app.home);
  assert(pid, 'no app process');
  app.pid = pid;
  app.cacheDir = join(app.home.env.XDG_CACHE_HOME, 'com.velmora.desktop');
  // The loopback form of the camera scheme: "http://127.0.0.1:<port>/<token>/velmora-rtsp/".
  app.rtspBase = await app.exec(`return window.__VELMORA__.convertFileSrc('', 'velmora-rtsp')`);
  return app;
}

// The ffmpeg children of the app, with their process state (a collected child has none).
function ffmpegChildren(appPid) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const [state, ppid] = stat.slice(close + 2).split(' ');
      if (comm === 'ffmpeg' && Number(ppid) === appPid) found.push({ pid: Number(name), state });
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// Fetches a loopback address from the page: status, the headers that matter and the body.
function pageFetch(app, url) {
  return app.execAsync(`const done = arguments[arguments.length - 1];
    fetch(arguments[0], { cache: 'no-store' }).then(async (r) => {
      const bytes = new Uint8Array(await r.arrayBuffer());
      done({ status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control'),
        text: new TextDecoder().decode(bytes),
        length: bytes.length, first: bytes[0] });
    }, (e) => done({ error: String(e) }));`, url);
}

// A GET with the path sent exactly as written (no dot-segment clean-up on the way).
function rawGet(base, path) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = request({ host: url.hostname, port: url.port, path: url.pathname + path, headers: { host: url.host } }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, cors: res.headers['access-control-allow-origin'] }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A fake RTSP server answering each request head with `answer(head)`; `heads` holds what it
// was sent.
async function rtspServer(answer) {
  const heads = [];
  const server = createServer((socket) => {
    let buffered = '';
    socket.on('error', () => {});
    socket.on('data', (data) => {
      buffered += data.toString('latin1');
      for (let end; (end = buffered.indexOf('\r\n\r\n')) >= 0;) {
        const head = buffered.slice(0, end);
        buffered = buffered.slice(end + 4);
        heads.push(head);
        const cseq = /^CSeq:\s*(\S+)/im.exec(head)?.[1] ?? '0';
        socket.write(answer(head).replace('CSEQ', cseq));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, heads, stop: () => server.close() };
}

async function startCam(app, cameraId, url) {
  return app.invoke('rtsp_start', { cameraId, url });
}

// Runs `body(app, ...cameras)` with a fresh app and the local cameras that `cameraOptions`
// asks for; ends them all afterwards.
async function withApp(cameraOptions, body) {
  const cameras = [];
  let app;
  try {
    for (const options of cameraOptions) cameras.push(await startCamera(options));
    app = await readyApp();
    await body(app, ...cameras);
  } finally {
    await app?.close();
    for (const camera of cameras) camera.stop();
  }
}

const guardedCamera = { user: 'viewer', password: 's3cret' };

const exitedSentence = /^Couldn't connect to the camera \(ffmpeg exited: exit status: [0-9]+\)\. Check the address and credentials\.$/;

await run([
  ['a camera becomes ready and its playlist and segments serve through the scheme', () =>
    withApp([{}, guardedCamera], async (app, camera, guarded) => {
      for (const [id, url] of [['cam-1', camera.url()], ['Yard_2', guarded.url('viewer:s3cret@')]]) {
        const started = await startCam(app, id, url);
        assertEqual(started, { ok: true, value: `velmora-rtsp://localhost/${id}/stream.m3u8` }, id);
        assert(existsSync(join(app.cacheDir, 'rtsp', id, 'stream.m3u8')), `${id}: no playlist in its folder`);

        // The page's origin is another: these reads succeed only because every answer allows
        // any origin.
        const playlist = await pageFetch(app, `${app.rtspBase}${id}/stream.m3u8`);
        assertEqual([playlist.status, playlist.type, playlist.cache],
          [200, 'application/vnd.apple.mpegurl', 'no-store'], `${id} playlist`);
        assert(playlist.text.startsWith('#EXTM3U'), playlist.text);
        const segments = playlist.text.split('\n').filter((l) => l && !l.startsWith('#'));
        assert(segments.length > 0 && segments.every((s) => s.endsWith('.ts')), `segments: ${segments}`);
        const segment = await pageFetch(app, `${app.rtspBase}${id}/${segments.at(-1)}`);
        assertEqual([segment.status, segment.type, segment.cache], [200, 'video/mp2t', 'no-store'], `${id} segment`);
        assert(segment.length > 0 && segment.first === 0x47, `not a transport stream: ${segment.length} bytes`);
      }
      assertEqual(ffmpegChildren(app.pid).length, 2, 'ffmpeg children');
    })],
  ['another account reads no camera password from ffmpeg\'s command line', () =>
    withApp([guardedCamera], async (app, guarded) => {
      assert((await startCam(app, 'cam-1', guarded.url('viewer:s3cret@'))).ok, 'start');
      const [child] = ffmpegChildren(app.pid);
      assert(child, 'no ffmpeg child');
      // As "nobody" (when these tests run as root; any account reads the same command line).
      const asOther = (args) => (process.getuid() === 0
        ? spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', ...args], { encoding: 'utf8' })
        : spawnSync(args[0], args.slice(1), { encoding: 'utf8' }));
      const cmdline = asOther(['cat', `/proc/${child.pid}/cmdline`]);
      assertEqual(cmdline.status, 0, `reading the command line: ${cmdline.stderr}`);
      const args = cmdline.stdout.split('\0');
      assert(args.includes('-i') && args.includes('hls'), `not ffmpeg's command line: ${args.join(' ')}`);
      assert(!cmdline.stdout.includes('s3cret') && !cmdline.stdout.includes('rtsp://'), `the address is readable: ${args.join(' ')}`);
      // The private input list is gone once the camera runs.
      const folder = join(app.cacheDir, 'rtsp', 'cam-1');
      assertEqual(readdirSync(folder).filter((name) => !/\.(m3u8|ts)$/.test(name)), [], 'files beside the stream');
    })],
  ['a camera that redirects elsewhere never gets its credentials sent there', async () => {
    // The camera asks for credentials, then sends the client on to another port, where a
    // listener notes whatever arrives.
    const elsewhere = await rtspServer(() => 'RTSP/1.0 401 Unauthorized\r\nCSeq: CSEQ\r\nWWW-Authenticate: Basic realm="x"\r\n\r\n');
    const camera = await rtspServer((head) => {
      if (head.startsWith('OPTIONS')) return 'RTSP/1.0 200 OK\r\nCSeq: CSEQ\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY\r\n\r\n';
      if (!/^Authorization:/im.test(head)) return 'RTSP/1.0 401 Unauthorized\r\nCSeq: CSEQ\r\nWWW-Authenticate: Basic realm="cam"\r\n\r\n';
      return `RTSP/1.0 302 Moved\r\nCSeq: CSEQ\r\nLocation: rtsp://127.0.0.1:${elsewhere.port}/other\r\n\r\n`;
    });
    try {
      await withApp([], async (app) => {
        const answer = await startCam(app, 'cam-1', `rtsp://viewer:s3cret@127.0.0.1:${camera.port}/cam`);
        assert(!answer.ok && exitedSentence.test(answer.error), JSON.stringify(answer));
        assert(camera.heads.some((h) => /^Authorization: Basic /im.test(h)), 'the camera itself never got the credentials');
        assertEqual(elsewhere.heads.filter((h) => /^Authorization:/im.test(h)), [], 'credentials sent to the redirect');
        assertEqual(ffmpegChildren(app.pid), [], 'ffmpeg children');
      });
    } finally {
      camera.stop();
      elsewhere.stop();
    }
  }],
  ['a wrong address, a closed port and bad credentials give the "exited" sentence', () =>
    withApp([{}, guardedCamera], async (app, camera, guarded) => {
      const closed = await freePort();
      for (const url of [camera.url('', '/no-such-stream'), `rtsp://127.0.0.1:${closed}/cam`,
        guarded.url('viewer:wrong@'), guarded.url()]) {
        const answer = await startCam(app, 'cam-1', url);
        assert(!answer.ok && exitedSentence.test(answer.error), `${url}: ${JSON.stringify(answer)}`);
        assert(!existsSync(join(app.cacheDir, 'rtsp', 'cam-1')), `${url}: the working folder stayed`);
        assertEqual(ffmpegChildren(app.pid), [], `${url}: ffmpeg children`);
      }
      // Nothing the user typed (credentials included) reaches the log.
      const log = readFileSync(join(app.home.dataDir, 'diagnostics', 'app.log'), 'utf8');
      assert(!log.includes('wrong') && !log.includes('rtsp://'), 'the address was logged');
    })],
  ['a stream that never sends a keyframe gives the "in time" sentence', () =>
    withApp([{ noKeyframes: true }], async (app, camera) => {
      const answer = await startCam(app, 'cam-1', camera.url());
      assertEqual(answer, { ok: false, error: "Couldn't connect to the camera in time. Check the address, credentials, and that it's reachable on this network." });
      assert(!existsSync(join(app.cacheDir, 'rtsp', 'cam-1')), 'the working folder stayed');
      assertEqual(ffmpegChildren(app.pid), [], 'ffmpeg children');
    })],
  ['stopping a camera and quitting kill and collect every ffmpeg and remove its folder', () =>
    withApp([{}], async (app, camera) => {
      for (const id of ['cam-a', 'cam-b']) assert((await startCam(app, id, camera.url())).ok, id);
      const before = ffmpegChildren(app.pid);
      assertEqual(before.length, 2, 'ffmpeg children');

      assertEqual(await app.invoke('rtsp_stop', { cameraId: 'cam-a' }), { ok: true, value: null });
      const left = ffmpegChildren(app.pid);
      assertEqual(left.length, 1, 'children after the stop');
      const stopped = before.find((c) => c.pid !== left[0].pid);
      assert(!existsSync(`/proc/${stopped.pid}`), 'the stopped ffmpeg was not collected');
      assert(!existsSync(join(app.cacheDir, 'rtsp', 'cam-a')), 'the stopped camera\'s folder stayed');
      assert(existsSync(join(app.cacheDir, 'rtsp', 'cam-b', 'stream.m3u8')), 'the other camera lost its folder');
      assertEqual(await app.invoke('rtsp_stop', { cameraId: 'cam-a' }), { ok: true, value: null }, 'second stop');

      // Quitting stops the rest before the app ends.
      process.kill(app.pid, 'SIGTERM');
      await waitFor('the app to end', () => !existsSync(`/proc/${app.pid}`), 15000);
      assert(!existsSync(`/proc/${left[0].pid}`), 'an ffmpeg outlived the app');
      assertEqual(readdirSync(join(app.cacheDir, 'rtsp')), [], 'working folders after quitting');
      const log = readFileSync(join(app.home.dataDir, 'diagnostics', 'app.log'), 'utf8');
      assert(log.includes('[app] quit'), 'no clean quit');
    })],
  ['the scheme refuses traversal, unknown cameras and files other than the stream\'s', () =>
    withApp([{}], async (app, camera) => {
      assert((await startCam(app, 'cam-1', camera.url())).ok, 'start');
      const cases = [
        ['cam-1/stream.m3u8', 200],
        ['cam-1/../../../../etc/passwd', 400],
        ['cam-1/..%2F..%2Fcam-1.ts', 400],
        ['cam-1%2F..%2F..%2Fx.ts', 400],
        ['cam-1/%2E%2E/stream.m3u8', 400],
        ['cam-1/sub/stream.m3u8', 400],
        ['cam-1/stream.mp4', 400],
        ['cam-1/stream.m3u8.tmp', 400],
        ['cam-1', 400],
        ['cam-1/', 400],
        ['cam.1/stream.m3u8', 400],
        ['no-such-camera/stream.m3u8', 404],
        ['cam-1/missing.ts', 404],
      ];
      for (const [path, status] of cases) {
        const answer = await rawGet(app.rtspBase, path);
        assertEqual([answer.status, answer.cors], [status, '*'], path);
      }
    })],
  ['a recorded piece from the page is stored owner-only and admitted', () =>
    withApp([], async (app) => {
      const stored = await app.execAsync(`const done = arguments[arguments.length - 1];
        const bytes = new Uint8Array(300000).map((_, i) => i % 251);
        window.__VELMORA__.invoke('save_segment', bytes, { headers: { 'x-ext': 'mp4' } }).then(async (file) => {
          const r = await fetch(window.__VELMORA__.convertFileSrc(file.path));
          done({ file, status: r.status, length: (await r.arrayBuffer()).byteLength });
        }, (e) => done({ error: e }));`);
      assert(!stored.error, JSON.stringify(stored));
      const { file } = stored;
      assert(/^live-[0-9]{13}-[A-Za-z0-9_-]{6}\.mp4$/.test(file.name), file.name);
      assertEqual([file.type, file.size, file.path], ['video/mp4', 300000, join(app.cacheDir, 'live', file.name)]);
      assertEqual([stored.status, stored.length], [200, 300000], 'served back through the asset scope');
      assertEqual(statSync(file.path).mode & 0o777, 0o600, 'mode');
      const bytes = readFileSync(file.path);
      assert(bytes.every((b, i) => b === i % 251), 'stored bytes differ');
    })],
]);
