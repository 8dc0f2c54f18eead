// A local RTSP camera (GStreamer's RTSP server, in tests/support/rtsp_source.py).
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = join(dirname(fileURLToPath(import.meta.url)), '../../support/rtsp_source.py');

// A camera at rtsp://127.0.0.1:<port>/cam; it ends with `stop()` (or with this process).
// `picture` sets the stream: { width, height, fps, gop, pattern, scroll, bitrate } (see
// rtsp_source.py; what is left out keeps its default).
export async function startCamera({ user, password, noKeyframes = false, picture = {} } = {}) {
  const args = [source];
  if (user !== undefined) args.push('--user', user, '--password', password);
  if (noKeyframes) args.push('--no-keyframes');
  for (const [key, value] of Object.entries(picture)) if (value !== undefined) args.push(`--${key}`, String(value));
  const child = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /RTSP_PORT=(\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`the RTSP camera ended (${code})`)));
  });
  return {
    pid: child.pid,
    url: (credentials = '', path = '/cam') => `rtsp://${credentials}127.0.0.1:${port}${path}`,
    stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}
