// A chat in the real app against the stand-in: a video picked through the desktop's file
// chooser uploads and indexes, a question is answered, a report opens and is saved as
// Markdown through the save dialog, and a clip plays from the local copy.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { desktopServices, homeOnBus, privateBus } from './lib/desktop.mjs';
import { assert, assertEqual, freshHome, run, seedSession, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const sample = join(here, '../standin/media/sample.webm');
const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';

const text = (app) => app.bodyText();
const hasText = (app, wanted) => waitFor(`"${wanted}"`, async () => (await text(app)).includes(wanted), 30000);

// Types into the composer and sends with Enter.
async function send(app, message) {
  await app.typeInto('textarea[aria-label="Message"]', `${message}\uE007`);
}

await run([
  ['a picked video uploads and indexes, is asked about, reported on and played as a clip', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const dir = mkdtempSync(join(tmpdir(), 'velmora-chat-'));
    const video = join(dir, 'Harbour_walk.webm');
    copyFileSync(sample, video);
    let desktop = await desktopServices(bus, [video]);
    const home = homeOnBus(bus);
    await seedSession(home, standin);
    const app = await startApp({ home });
    mkdirSync(shots, { recursive: true });
    try {
      await hasText(app, 'Upload footage to search moments, get summaries and build reports.');
      await app.clickButton('Upload');
      await waitFor('the attached video', () => app.exec(`return !!document.querySelector('[aria-label="Remove attached video"]')`));
      await app.clickElement('button[aria-label="Send"]');

      await hasText(app, 'Harbour_walk.webm is ready.');
      const requests = await standin.requests();
      const stored = (await standin.call('GET', '/__standin/storage')).json;
      assertEqual(stored.map((o) => o.size), [readFileSync(sample).length], 'the stored upload');
      assert(requests.some((r) => r.path === '/api/upload/complete'), 'completed');
      await app.screenshot(`${shots}/chat-ready.png`);

      await send(app, 'What moves in the frame?');
      await hasText(app, 'a white dot moves across a dark frame');
      await waitFor('the answer\'s clip', () => app.exec(`return !!document.querySelector('button[aria-label^="Play clip 0:01"]')`));

      await send(app, 'Make a safety report');
      await waitFor('the report panel', () => app.exec(`return !!document.querySelector('#sheet-report table')`), 30000);
      await app.screenshot(`${shots}/chat-report.png`);

      // The report is saved where the save dialog says.
      await desktop.stop();
      const saved = join(dir, 'report.md');
      desktop = await desktopServices(bus, [saved]);
      await app.clickButton('Download .md');
      await waitFor('the saved report', () => existsSync(saved) && readFileSync(saved, 'utf8').includes('## Key events'), 15000);
      const markdown = readFileSync(saved, 'utf8');
      assert(/^# Safety report: Harbour_walk\n\n_Generated with Velmora on \d{4}-\d{2}-\d{2}_\n\n## Overview/.test(markdown), markdown.slice(0, 120));
      const asked = desktop.calls().find((c) => c.save);
      assert(/^safety-report-harbour-walk-\d{4}-\d{2}-\d{2}\.md$/.test(asked?.save.name), JSON.stringify(asked));

      // A clip of the answer plays from the copy on this computer.
      await app.exec(`document.querySelector('button[aria-label="Close"]')?.click(); return true`);
      await waitFor('the panel to close', async () => !(await app.exec(`return !!document.querySelector('#sheet-report')`)));
      await new Promise((r) => setTimeout(r, 400)); // the dock's width settles
      await app.clickElement('button[aria-label^="Play clip 0:01"]');
      let last = null;
      const clip = await waitFor('the clip to play', async () => {
        last = await app.exec(`const v = document.querySelector('main video');
          return v ? { src: v.src, ready: v.readyState, error: v.error && v.error.code, net: v.networkState } : 'none';`);
        return last && last.ready >= 2 ? last : null;
      }, 20000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
      assert(clip.src.startsWith('http://127.0.0.1:') && clip.src.includes('/asset/') && clip.src.endsWith('#t=1,3'), clip.src);
      assertEqual(clip.error, null, 'playback error');
      const clipRequests = (await standin.requests()).filter((r) => r.path.startsWith('/api/videos/clip'));
      assertEqual(clipRequests.length, 0, 'the service was not asked for the clip');
      await app.screenshot(`${shots}/chat-clip.png`);
    } finally {
      await app.close();
      desktop.stop();
      bus.stop();
      standin.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }],
  ['the progress ring shows what the connection took while storage reads nothing yet', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const dir = mkdtempSync(join(tmpdir(), 'velmora-chat-'));
    const video = join(dir, 'Long_walk.mp4');
    // Opens like an MP4 file (its first box), so the page takes it for a video it cannot play.
    const bytes = Buffer.alloc(48 << 20, 1);
    bytes.write('\0\0\0\x18ftypisom', 0, 'latin1');
    writeFileSync(video, bytes);
    const desktop = await desktopServices(bus, [video]);
    const home = homeOnBus(bus);
    await seedSession(home, standin);
    const app = await startApp({ home });
    const pauseMs = 6000;
    try {
      await hasText(app, 'Upload footage to search moments, get summaries and build reports.');
      await standin.call('POST', '/__standin/config', { storageReadPauseMs: pauseMs });
      await app.clickButton('Upload');
      await waitFor('the attached video', () => app.exec(`return !!document.querySelector('[aria-label="Remove attached video"]')`));
      await app.clickElement('button[aria-label="Send"]');
      const ring = () => app.exec(`const r = document.querySelector('[role="progressbar"][aria-label="Upload progress"]');
        return r ? Number(r.getAttribute('aria-valuenow')) : null;`);
      await waitFor('the progress ring', async () => (await ring()) !== null, 15000);
      // The transfer starts once the upload address is known; storage then reads nothing for
      // `pauseMs`, while the connection's buffers take the first megabytes.
      const log = () => {
        try {
          return readFileSync(join(app.home.dataDir, 'diagnostics', 'app.log'), 'utf8');
        } catch {
          return '';
        }
      };
      await waitFor('the transfer', () => log().includes(`[upload] start ${video}`), 15000, 20);
      const startedAt = Date.now();
      const shown = await waitFor('a count above 0 %', async () => {
        const now = await ring();
        return now > 0 ? { now, after: Date.now() - startedAt } : null;
      }, 15000, 50);
      assert(shown.after < pauseMs / 2, `the ring left 0 % only after ${shown.after} ms, when storage read again`);
      assert(shown.now < 100, `ring ${shown.now}`);
      await hasText(app, 'Long_walk.mp4');
    } finally {
      await app.close();
      desktop.stop();
      bus.stop();
      standin.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }],
  ['a reader who scrolls up while a long chat draws stays where they scrolled', async () => {
    const standin = await startStandin();
    const home = freshHome();
    await seedSession(home, standin);
    const token = await standin.token();
    const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Loading bay, all week' }, token)).json.chat.id;
    const answer = 'A forklift crosses the yard while a van waits by the second door, and two people carry boxes inside. ';
    const messages = Array.from({ length: 300 }, (_, seq) => (seq % 2
      ? { seq, role: 'assistant', content: { type: 'answer', text: `${answer.repeat(2 + (seq % 3))}End of answer ${seq}.` } }
      : { seq, role: 'user', content: { type: 'text', text: `Question ${seq}: what happened at the door?` } }));
    for (let i = 0; i < messages.length; i += 40) {
      const put = await standin.call('PUT', `/api/dashboard-chats/${chat}/messages`, { messages: messages.slice(i, i + 40) }, token);
      assert(put.status === 200, `messages: ${put.status}`);
    }
    const app = await startApp({ home });
    try {
      await waitFor('the chat in the sidebar', () => app.exec(`return [...document.querySelectorAll('a')].some((a) => a.textContent.includes('Loading bay, all week'))`));
      // As soon as the first drawing fills the view, older messages still to come, the reader
      // scrolls up a view; the message then at the view's top and its place are noted.
      await app.exec(`const total = arguments[0];
        window.__readerPlace = null;
        const watch = new MutationObserver(() => {
          const main = document.querySelector('main');
          const block = main && main.querySelector('.space-y-6');
          if (!block || block.getBoundingClientRect().top > main.getBoundingClientRect().top) return;
          watch.disconnect();
          if (block.children.length >= total) return void (window.__readerPlace = { late: true });
          main.scrollBy(0, -main.clientHeight);
          const top = main.getBoundingClientRect().top;
          const message = [...block.children].find((e) => e.getBoundingClientRect().bottom > top);
          window.__readerPlace = { message, top: message.getBoundingClientRect().top };
        });
        watch.observe(document.querySelector('main'), { childList: true, subtree: true });
        return true;`, messages.length);
      await app.clickElement("//a[contains(., 'Loading bay, all week')]");
      const place = await waitFor('the scroll while drawing', () => app.exec('return window.__readerPlace ? { late: !!window.__readerPlace.late } : null'));
      assert(!place.late, 'every message was drawn before the reader could scroll');
      await waitFor('every message drawn', () => app.exec(`return document.querySelector('main .space-y-6').children.length === arguments[0]`, messages.length), 30000);
      await sleep(300);
      const after = await app.exec(`const main = document.querySelector('main');
        return { moved: Math.round(window.__readerPlace.message.getBoundingClientRect().top - window.__readerPlace.top),
          fromEnd: Math.round(main.scrollHeight - main.scrollTop - main.clientHeight) };`);
      assert(after.fromEnd > 100, `the view went back to the end (${after.fromEnd} px from it)`);
      // Scroll positions round to whole pixels.
      assert(Math.abs(after.moved) <= 1, `the message at the top of the view moved ${after.moved} px`);
    } finally {
      await app.close();
      standin.stop();
    }
  }],
  ['a file named .mp4 that holds no video is refused and sends nothing', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const dir = mkdtempSync(join(tmpdir(), 'velmora-chat-'));
    const noise = join(dir, 'noise.mp4');
    writeFileSync(noise, Buffer.from(Array.from({ length: 200_000 }, (_, i) => (i * 2654435761) >>> 24)));
    const desktop = await desktopServices(bus, [noise]);
    const home = homeOnBus(bus);
    await seedSession(home, standin);
    const app = await startApp({ home });
    try {
      await hasText(app, 'Upload footage to search moments, get summaries and build reports.');
      await app.clickButton('Upload');
      await waitFor('the attached file', () => app.exec(`return !!document.querySelector('[aria-label="Remove attached video"]')`));
      await app.clickElement('button[aria-label="Send"]');
      await hasText(app, "That file isn't a video. Choose an MP4, MOV or similar.");
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/chat-not-a-video.png`);
      const requests = await standin.requests();
      assert(!requests.some((r) => r.path.startsWith('/api/upload/')), JSON.stringify(requests.map((r) => r.path)));
      assertEqual((await standin.call('GET', '/__standin/storage')).json, [], 'nothing stored');
    } finally {
      await app.close();
      desktop.stop();
      bus.stop();
      standin.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }],
]);
