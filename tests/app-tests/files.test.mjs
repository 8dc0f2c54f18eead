// Local files, uploads and notifications through the real app: the file chooser (answered by
// a stand-in of the desktop's file chooser portal), an upload of the picked file to the
// stand-in's storage with progress, and desktop notifications on a private session bus.
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desktopServices, homeOnBus, privateBus } from './lib/desktop.mjs';
import { assert, assertEqual, freshHome, run, startApp, startStandin, waitFor } from './lib/harness.mjs';

const logText = (home) => {
  try {
    return readFileSync(join(home.dataDir, 'diagnostics', 'app.log'), 'utf8');
  } catch {
    return '';
  }
};

await run([
  ['a picked video uploads to storage with progress', async () => {
    const standin = await startStandin();
    const bus = await privateBus();
    const dir = mkdtempSync(join(tmpdir(), 'velmora-videos-'));
    const video = join(dir, 'Harbour Walk.MP4');
    const bytes = randomBytes(1_000_000);
    writeFileSync(video, bytes);
    const desktop = await desktopServices(bus, [video, join(dir, 'missing.mov')]);
    const app = await startApp({ home: homeOnBus(bus) });
    try {
      const picked = await app.invoke('pick_videos', { multiple: true });
      assert(picked.ok, JSON.stringify(picked));
      assertEqual(picked.value.length, 1, 'admitted files');
      const file = picked.value[0];
      assertEqual([file.name, file.size, file.type, file.path], ['Harbour Walk.MP4', 1_000_000, 'video/mp4', video]);
      const ask = desktop.calls().find((c) => c.pick).pick;
      assertEqual([ask.title, ask.multiple], ['Choose a video', true], 'the dialog');
      assert(ask.filters.includes("'Videos'") && ask.filters.includes("'*.[mM][pP]4'") && ask.filters.includes("'*.[fF][lL][vV]'"),
        `filters ${ask.filters}`);
      assert(logText(app.home).includes(`[files] picked ${video} (1000000 bytes, video/mp4)`), 'picked line');

      const port = new URL(standin.origin).port;
      const url = `https://bucket.s3.velmora.localhost:${port}/uploads/harbour?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=ab12`;
      const outcome = await app.execAsync(`const done = arguments[arguments.length - 1];
        const seen = [];
        const channel = new window.__VELMORA__.Channel((n) => seen.push(n));
        window.__VELMORA__.invoke('upload_file', { fileId: arguments[0], url: arguments[1], contentType: 'video/mp4', onProgress: channel })
          .then(v => done({ ok: true, value: v, seen: seen.slice() }), e => done({ ok: false, error: e, seen }));`, file.id, url);
      assert(outcome.ok, JSON.stringify(outcome));
      assertEqual(outcome.value, null);
      const seen = outcome.seen;
      assert(seen.length >= 2 && seen.every((n, i) => i === 0 || n >= seen[i - 1]), `progress ${seen}`);
      assertEqual(seen.slice(-2), [1_000_000, 1_000_000], 'final progress');
      const objects = (await standin.call('GET', '/__standin/storage')).json;
      assertEqual(objects.map((o) => [o.key, o.size, o.sha256, o.contentType, o.contentLength]),
        [['harbour', 1_000_000, createHash('sha256').update(bytes).digest('hex'), 'video/mp4', '1000000']]);
      assert(logText(app.home).includes('[upload] done Harbour Walk.MP4'), 'done line');

      // A second pick that the user cancels answers nothing.
      desktop.stop();
      const cancelled = await desktopServices(bus, []);
      assertEqual(await app.invoke('pick_videos', {}), { ok: true, value: [] });
      assertEqual(cancelled.calls().find((c) => c.pick).pick.multiple, false);
      cancelled.stop();

      // A chosen file that is not a video: the page is told, and the log says which.
      const notes = join(dir, 'notes.txt');
      writeFileSync(notes, 'not a video');
      const refused = await desktopServices(bus, [notes]);
      assertEqual(await app.invoke('pick_videos', {}), { ok: false, error: 'Not a video' });
      await waitFor('the refused line', () => logText(app.home).includes(`[files] not a video: ${notes}`), 3000);
      refused.stop();
    } finally {
      await app.close();
      desktop.stop();
      bus.stop();
      standin.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }],
  ['notifications reach the desktop service, escaped for its markup', async () => {
    const bus = await privateBus();
    const desktop = await desktopServices(bus);
    const app = await startApp({ home: homeOnBus(bus) });
    try {
      const shown = await app.invoke('notify', { title: 'Gate <3>\nopen', body: 'Person & bike <b>near</b>' });
      assertEqual(shown, { ok: true, value: null });
      assertEqual(await app.invoke('notify', { title: 'Gate 4', body: 'a < b' }), { ok: true, value: null });
      const calls = desktop.calls().filter((c) => c.notify).map((c) => c.notify);
      assertEqual(calls.map((c) => [c.summary, c.body]), [['Gate <3>open', 'Person &amp; bike &lt;b&gt;near&lt;/b&gt;'], ['Gate 4', 'a &lt; b']]);
      assertEqual(desktop.calls().filter((c) => c.capabilities).length, 1, 'the capabilities asked once');
      assertEqual(await app.invoke('notification_permission', { request: false }), { ok: true, value: true });
    } finally {
      await app.close();
      desktop.stop();
      bus.stop();
    }
  }],
  ['a notification service that never answers leaves the window free, and notify then fails', async () => {
    const bus = await privateBus();
    const desktop = await desktopServices(bus, [], undefined, { silentNotifications: true });
    const app = await startApp({ home: homeOnBus(bus) });
    try {
      await app.exec(`window.__notified = [];
        for (const title of ['Gate 1', 'Gate 2'])
          window.__VELMORA__.invoke('notify', { title, body: 'b' }).then((v) => window.__notified.push({ v }), (e) => window.__notified.push({ e }));
        return true;`);
      await waitFor('the service asked', () => desktop.calls().some((c) => c.capabilities), 5000);
      // Asked while both notifications wait for the service: answered at once, before them.
      assertEqual((await app.invoke('status')).ok, true, 'status');
      assertEqual(await app.exec('return window.__notified.length'), 0, 'a notification answered before status');
      await waitFor('both answers', async () => (await app.exec('return window.__notified.length')) === 2, 30000);
      assertEqual(await app.exec('return window.__notified'), [{ e: "Couldn't show the notification" }, { e: "Couldn't show the notification" }]);
      assertEqual(desktop.calls().filter((c) => c.capabilities).length, 1, 'capabilities asked once for both');
      assertEqual(desktop.calls().filter((c) => c.notify).length, 2, 'both sent');
    } finally {
      await app.close();
      await desktop.stop();
      bus.stop();
    }
  }],
  ['without a notification service notify fails and logs', async () => {
    const bus = await privateBus();
    const app = await startApp({ home: homeOnBus(bus) });
    try {
      assertEqual(await app.invoke('notify', { title: 't', body: 'b' }), { ok: false, error: "Couldn't show the notification" });
      await waitFor('the log line', () => /\[notify\] failed: \S/.test(logText(app.home)), 3000);
    } finally {
      await app.close();
      bus.stop();
    }
  }],
  ['a link opens in the program of the user\'s choice, which starts without the settings made for the web processes', async () => {
    // The user's mail program: a script that keeps its address and environment.
    const home = freshHome();
    const seen = join(home.root, 'mail-program');
    const program = join(home.root, 'mail.sh');
    writeFileSync(program, `#!/bin/sh\n{ echo "$1"; env; } > "${seen}.part" && mv "${seen}.part" "${seen}"\n`);
    chmodSync(program, 0o755);
    const apps = join(home.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(join(apps, 'test-mail.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test mail\nExec=${program} %u\nMimeType=x-scheme-handler/mailto;\n`);
    writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n');
    delete home.env.GLIBC_TUNABLES;
    const app = await startApp({ home });
    try {
      const opened = await app.invoke('open_external', { url: 'mailto:help@velmora.localhost?subject=Hi' });
      assertEqual(opened.ok, true, JSON.stringify(opened));
      await waitFor('the mail program started', () => existsSync(seen), 20000);
      const [address, ...environment] = readFileSync(seen, 'utf8').split('\n');
      assertEqual(address, 'mailto:help@velmora.localhost?subject=Hi', 'the address');
      assertEqual(environment.filter((line) => /^(GLIBC_TUNABLES|JSC_numberOfGCMarkers)=/.test(line)), [], 'web process settings in its environment');
    } finally {
      await app.close();
    }
  }],
  ['links outside the allow-list are refused', async () => {
    const app = await startApp();
    try {
      for (const url of ['https://evil.example/', 'mailto:help@velmora.localhost?bcc=x@evil.example', 'https://evil.example\\@www.velmora.localhost/'])
        assertEqual(await app.invoke('open_external', { url }), { ok: false, error: 'Link not allowed' }, url);
    } finally {
      await app.close();
    }
  }],
]);
