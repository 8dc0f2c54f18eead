// A live feed in the real app, from WebKit's stand-in camera: where the web view's recorder
// writes nothing (WebKitGTK without an MP4 writer), the feed stops within seconds with its
// sentence and stores nothing; where it records, the feed keeps running.
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, freshHome, run, seedSession, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';
const FAILED = "Recording couldn't start on this camera.";

// Whether the web view's recorder hands over any bytes of a short recording of the camera.
async function recorderWrites(app) {
  const r = await app.execAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const mime = ['video/mp4;codecs=avc1', 'video/mp4', 'video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm']
        .find((m) => MediaRecorder.isTypeSupported(m));
      const stream = await navigator.mediaDevices.getUserMedia({ video: true });
      const rec = new MediaRecorder(stream, { mimeType: mime });
      let bytes = 0;
      rec.ondataavailable = (e) => (bytes += e.data.size);
      rec.start(1000);
      await new Promise((r) => setTimeout(r, 2500));
      rec.requestData();
      await new Promise((r) => setTimeout(r, 500));
      // Ended through its tracks: stopping a recorder that never wrote can wedge the page.
      stream.getTracks().forEach((t) => t.stop());
      await new Promise((r) => setTimeout(r, 500));
      return { mime, bytes };
    })().then(done, (e) => done({ error: String(e) }));`);
  assert(!r.error, r.error);
  return r.bytes > 0;
}

await run([
  ['a feed from the stand-in camera stops with its sentence within seconds where the view cannot record', async () => {
    const standin = await startStandin();
    let app;
    try {
      const home = freshHome();
      await seedSession(home, standin);
      app = await startApp({ home });
      await waitFor('home', async () => (await app.bodyText()).includes('Chat with your videos'), 20000);
      const writes = await recorderWrites(app);

      await app.clickElement('button[aria-label="Go live with a camera"]');
      await waitFor('the preview', () => app.exec(`const v = document.querySelector('[role="dialog"] video');
        return !!v && v.readyState >= 2;`), 15000);
      await app.clickButton('Start live feed');
      const pill = () => app.exec(`return !!document.querySelector('button[aria-label="Stop the live feed"]')`);
      await waitFor('the live feed', pill, 15000);
      const started = Date.now();
      const chats = (await standin.call('GET', '/api/dashboard-chats', undefined, await standin.token())).json.chats;
      assert(chats.some((c) => /^Live · Mock video device/.test(c.title)), JSON.stringify(chats));

      if (writes) {
        await sleep(7000);
        const text = await app.bodyText();
        assert(!text.includes(FAILED), 'a recorder that writes was stopped');
        return;
      }
      await waitFor('the failure sentence', async () => (await app.bodyText()).includes(FAILED), 10000);
      assert(Date.now() - started < 8000, `stopped after ${Date.now() - started} ms`);
      const text = await app.bodyText();
      assert(text.includes('Live feed ended'), text);
      assertEqual(await pill(), false, 'the pill');
      const pieces = join(app.home.env.XDG_CACHE_HOME, 'com.velmora.desktop', 'live');
      assert(!existsSync(pieces) || readdirSync(pieces).length === 0, 'a piece was stored');
      mkdirSync(shots, { recursive: true });
      await app.screenshot(join(shots, 'app-live-failed.png'));
    } finally {
      await app?.close();
      standin.stop();
    }
  }],
]);
