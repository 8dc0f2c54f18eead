// The network cameras the hosting rows run: their picture, workflow and remux, and the
// signed-in homes that host them.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, startApp, waitFor } from '../../tests/app-tests/lib/harness.mjs';
import { appBinary, signIn, sleep } from './common.mjs';

// A camera's sub-stream: 640×360, 25 fps, a keyframe every second, 512 kbit/s, the bars scrolling.
export const HOSTING_PICTURE = { width: 640, height: 360, fps: 25, pattern: 'smpte', scroll: 2, bitrate: 512000 };
// Motion-gated, so each camera's picture is probed twice a second as well, and the picture
// moves, so a frame goes out every 4 s.
export const HOSTING_WORKFLOW = { workflow: 'intrusion', config: { intervalSec: 4 }, label: 'Intrusion, motion-gated, a frame every 4 s' };
export const HOSTING_HOST = 'desktop-bench-host';

// The remux the app runs per camera (src/rtsp/rtsp.cpp: the input list and ffmpeg's arguments).
export function remuxArguments(url, dir) {
  const list = join(dir, 'input.ffconcat');
  writeFileSync(list, `ffconcat version 1.0\nfile '${url}'\noption rtsp_transport tcp\noption timeout 8000000\n`, { mode: 0o600 });
  return ['-protocol_whitelist', 'file,tcp,tls,udp,rtp,rtsp,rtsps', '-f', 'concat', '-safe', '0', '-i', list, '-an', '-c:v', 'copy',
    '-f', 'hls', '-hls_time', '1', '-hls_list_size', '6', '-hls_flags', 'delete_segments+append_list+independent_segments',
    '-hls_allow_cache', '0', join(dir, 'stream.m3u8')];
}

// A camera of the account that the host `hostId` runs; answers its id.
export async function hostedCamera(standin, token, name, hostId) {
  const made = await standin.call('POST', '/api/cameras', {
    name, workflow: HOSTING_WORKFLOW.workflow, config: HOSTING_WORKFLOW.config, zone: null, discordWebhookUrl: null,
    notifyDesktop: false, hostId, hostName: 'Velmora for Linux', deviceLabel: 'Network camera',
  }, token);
  if (made.status !== 200) throw new Error(`camera not created: ${made.status}`);
  return made.json.camera.id;
}

// A home signed in to the demo account whose host id is `hostId` and which keeps the cameras'
// addresses `saved` ({cameraId: url}): the page keeps both in its local storage, written once
// through WebDriver. The home joins `homes`, to be cleaned up.
export async function hostHome(token, hostId, saved, homes) {
  const home = freshHome();
  homes.push(home);
  signIn(home, token, 24);
  const session = await startApp({ home, binary: appBinary });
  try {
    await waitFor('the signed-in page', () => session.exec("return document.readyState === 'complete' && !!document.querySelector('nav, aside')"), 30000);
    await session.exec(`localStorage.setItem('velmora-host-id', arguments[0]);
      localStorage.setItem('velmora-camera-addresses', JSON.stringify(arguments[1]));`, hostId, saved);
  } finally {
    await session.close({ keepHome: true });
  }
  await sleep(1000);
  return home;
}
