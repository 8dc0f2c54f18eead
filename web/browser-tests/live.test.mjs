// Live feeds against the mocked shell, with Chromium's fake webcam: a feed recorded piece
// by piece into a chat (stored, uploaded, registered), through WebCodecs and, with WebCodecs
// hidden, through the media recorder; motion-only skipping, the balance running out, and a
// recorder that yields nothing. Piece boundaries come from the page's clock, which otherwise
// runs on in real time.

import assert from 'node:assert/strict';
import {
  ACCOUNT,
  ACCOUNT_PATH,
  apiCalls,
  fakeCameraFlags,
  launch,
  mockCalls,
  navLines,
  openPage,
  ready,
  shot,
  test,
  testMedia,
  waitUntil,
} from './harness.mjs';
import { EMPTY_CHAT, goLive, goLiveButton, liveCard, ok, openChatC1, withLivePage } from './live-fixtures.mjs';

const stored = (n, ext = 'webm') => ({
  value: {
    id: `seg${n}`,
    name: `live-17726256${n}0000-abc12${n}.${ext}`,
    size: 4096 * n,
    type: `video/${ext}`,
    lastModified: 0,
    path: `/home/ada/.cache/com.velmora.desktop/live/live-${n}.${ext}`,
  },
});
const PRESIGNED = ok({ presignedUrl: 'https://bucket.s3.velmora.test/live/k?X-Amz-Signature=1', storageKey: 'k-live' });

/** Takes WebCodecs away from the page, as in a web view without it. */
const hideCodecs = () => {
  for (const name of ['VideoEncoder', 'AudioEncoder', 'VideoFrame', 'AudioData', 'EncodedVideoChunk']) delete window[name];
};

const bodies = async (page, path) => (await apiCalls(page, 'POST', path)).map((a) => JSON.parse(a.body));

/** What reached `save_segment`: each piece's size, first bytes and file type. */
const savedPieces = (page) =>
  page.evaluate(() =>
    window.__mock.callsOf('save_segment').map((c) => ({ size: c.args.length, head: c.args.slice(0, 12), ext: c.options?.headers?.['x-ext'] })),
  );

/**
 * Moves the page's clock on by about `ms` from a feed's start. The recorder's first bytes
 * come in real time, so the clock waits for them after the feed's first-data check asked.
 */
async function recordFor(page, ms) {
  await page.clock.runFor(4_000);
  await page.waitForTimeout(600);
  await page.clock.runFor(ms - 4_000);
}

for (const route of ['codecs', 'recorder']) test(`a feed records pieces of the chosen length into a new chat; stopping sends the last one (${route === 'codecs' ? 'WebCodecs' : 'media recorder'})`, async (env) => {
  const { moving } = testMedia();
  const chat = { id: 'n1', title: 'Live · fake', updatedAt: '2026-03-04T12:00:00Z', status: 'idle' };
  const config = {
    commands: { save_segment: [stored(1), stored(2)] },
    api: {
      [ACCOUNT_PATH]: [ok(ACCOUNT), ok({ ...ACCOUNT, chats: [chat, ...ACCOUNT.chats] })],
      'POST /api/dashboard-chats': ok({ chat }),
      'POST /api/dashboard-chats/n1/index': ok({ indexId: 'idx9' }),
      'POST /api/upload/presign': PRESIGNED,
      'POST /api/dashboard-chats/n1/live': [ok({ video: { id: 'lv1' } }), ok({ video: { id: 'lv2' } })],
      'GET /api/dashboard-chats/n1/status': ok({ videos: [{ id: 'lv1', status: 'READY' }], indexId: 'idx9' }),
    },
  };
  await withLivePage(env, moving, config, async (page) => {
    if (route === 'recorder') await page.evaluate(hideCodecs);
    await goLiveButton(page).click();
    const dialog = page.getByRole('dialog', { name: 'Go live' });
    await waitUntil(() => dialog.locator('video').evaluate((v) => v.readyState >= 2), { message: 'the preview' });
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'live-dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    await goLive(page, { from: goLiveButton(page), motionOnly: false });
    const [created] = await bodies(page, '/api/dashboard-chats');
    assert.match(created.title, /^Live · \S/);
    const camera = created.title.slice('Live · '.length);
    await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=n1', { message: 'the new chat' });
    const card = page.locator('div.rounded-2xl', { has: page.getByText(`· ${camera}`) });
    await card.getByText('The first piece is sent after 1 min.').waitFor();
    await page.getByRole('button', { name: 'Stop the live feed' }).waitFor();

    await recordFor(page, 60_000);
    await waitUntil(async () => (await bodies(page, '/api/dashboard-chats/n1/live')).length === 1, { message: 'the first piece' });
    const [first] = await savedPieces(page);
    // Chromium's encoders make H.264: the WebCodecs route writes MP4.
    if (route === 'codecs') assert.equal(first.ext, 'mp4');
    const webm = first.ext === 'webm';
    assert.ok(first.size > 1024, 'the recording itself');
    if (webm) assert.deepEqual(first.head.slice(0, 4), [0x1a, 0x45, 0xdf, 0xa3], 'a WebM file');
    else assert.equal(String.fromCharCode(...first.head.slice(4, 8)), 'ftyp', 'an MP4 file');
    const mimeType = webm ? 'video/webm' : 'video/mp4';
    assert.deepEqual(await bodies(page, '/api/upload/presign'), [
      { indexId: 'idx9', fileName: 'live-1772625610000-abc121.webm', mimeType, fileSizeBytes: 4096 },
    ]);
    const uploads = await page.evaluate(() => window.__mock.callsOf('upload_file').map((c) => [c.args.fileId, c.args.contentType]));
    assert.deepEqual(uploads, [['seg1', mimeType]]);
    const [registered] = await bodies(page, '/api/dashboard-chats/n1/live');
    // A WebCodecs piece runs from its first frame to the next piece's first frame.
    assert.deepEqual({ ...registered, startedAt: null, durationSec: null }, { storageKey: 'k-live', mimeType, fileSizeBytes: 4096, durationSec: null, startedAt: null, camera });
    // From its first frame (the camera may take a moment to deliver it on a loaded machine) to the
    // key frame that starts the next piece.
    assert.ok(registered.durationSec >= 58.5 && registered.durationSec < 63, `the first piece lasted ${registered.durationSec} s`);
    assert.ok(Date.parse(registered.startedAt) >= Date.parse('2026-03-04T12:00:01Z'), registered.startedAt);
    // The status poll marks the piece indexed.
    await page.clock.runFor(1_000);
    await card.getByText('1 indexed · every 1 min').waitFor();
    await card.getByRole('button', { name: 'Find a moment' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await shot(page, `live-recording-${route}`);

    // A second "Go live" (from home) points to the running feed.
    await page.getByRole('link', { name: 'New chat' }).click();
    await goLiveButton(page).click();
    const dialog2 = page.getByRole('dialog', { name: 'Go live' });
    await dialog2.getByText('A live feed is already running. Stop it from its chat before starting another.').waitFor();
    await page.waitForTimeout(300); // the dialog's fade-in
    await shot(page, 'live-dialog-running');
    await dialog2.getByRole('button', { name: 'Go to the live chat' }).click();
    await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=n1', { message: 'back to the live chat' });

    await page.clock.runFor(30_000);
    await card.getByRole('button', { name: 'Stop' }).click();
    await card.getByText('Live feed ended').waitFor();
    await page.getByRole('button', { name: 'Stop the live feed' }).waitFor({ state: 'detached' });
    // The piece that ended with the stop still goes out.
    await waitUntil(async () => (await bodies(page, '/api/dashboard-chats/n1/live')).length === 2, { message: 'the last piece' });
    const lengths = (await bodies(page, '/api/dashboard-chats/n1/live')).map((b) => b.durationSec);
    assert.ok(lengths[0] >= 58.5 && lengths[0] < 63, `the first piece lasted ${lengths[0]} s`);
    assert.ok(lengths[1] >= 30 && lengths[1] < 36, `the last piece lasted ${lengths[1]} s`);
    await card.getByText(/^1 indexed · 1 on the way · every 1 min$/).waitFor();
    const written = await waitUntil(async () => {
      const puts = await apiCalls(page, 'PUT', '/api/dashboard-chats/n1/messages');
      const last = puts.map((p) => JSON.parse(p.body).messages).flat().filter((m) => m.content.type === 'live').at(-1);
      return last?.content.segments.length === 2 && last.content.state === 'stopped' && last.content;
    }, { message: 'the stopped feed written back' });
    assert.deepEqual(written.segments.map((s) => [s.state, s.videoId]), [['ready', 'lv1'], ['indexing', 'lv2']]);
    assert.equal(written.sent, 2);
    assert.equal(await card.locator('video').count(), 0, 'the picture is gone');
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'live-stopped');
  });
});

test('motion-only: a still picture sends nothing and counts the quiet piece; unplugging stops the feed', async (env) => {
  const { still } = testMedia();
  const config = { api: { 'GET /api/dashboard-chats/c1': EMPTY_CHAT } };
  await withLivePage(env, still, config, async (page) => {
    await openChatC1(page);
    await goLive(page, { from: goLiveButton(page) });
    const card = liveCard(page);
    await card.getByText('The first piece is sent after 1 min if something moves.').waitFor();
    await card.getByText('Quiet', { exact: true }).waitFor();
    await recordFor(page, 61_000);
    await card.getByText('0 indexed · 1 quiet piece skipped · every 1 min').waitFor();
    assert.equal(await goLiveButton(page).getAttribute('title'), 'Live feed running');

    // The webcam goes away.
    await card.locator('video').evaluate((v) => v.srcObject.getVideoTracks()[0].dispatchEvent(new Event('ended')));
    await card.getByRole('alert').getByText('The camera was disconnected.').waitFor();
    await card.getByText('Live feed ended').waitFor();
    assert.equal(await goLiveButton(page).getAttribute('title'), 'Go live with a camera');
    assert.deepEqual(await savedPieces(page), []);
    assert.deepEqual(await apiCalls(page, 'POST', '/api/upload/presign'), []);
  });
});

test('a 402 on registering a piece stops the feed with the balance sentence and opens the top-up', async (env) => {
  const { moving } = testMedia();
  const config = {
    commands: { save_segment: stored(1) },
    api: {
      'GET /api/dashboard-chats/c1': EMPTY_CHAT,
      'POST /api/upload/presign': PRESIGNED,
      'POST /api/dashboard-chats/c1/live': { value: { status: 402, body: { error: 'Payment required' } } },
    },
  };
  await withLivePage(env, moving, config, async (page) => {
    await openChatC1(page);
    await goLive(page, { from: goLiveButton(page), motionOnly: false });
    await recordFor(page, 61_000);
    await page.getByRole('dialog', { name: 'Add balance' }).waitFor();
    await page.getByRole('dialog', { name: 'Add balance' }).getByRole('button', { name: 'Close' }).click();
    const card = liveCard(page);
    await card.getByRole('alert').getByText('Your balance ran out, so the live feed stopped.').waitFor();
    await card.getByRole('alert').getByRole('button', { name: 'Add balance' }).waitFor();
    await card.getByText('0 indexed · 1 failed · every 1 min').waitFor();
    // A piece that failed before it was registered shows as not sent. (Its length is the page
    // clock's from its first frame to the next piece's, which the test's fast-forwarded clock
    // leaves a second or two past the cut.)
    await card.locator('span[title$="s · not sent"]').waitFor();
    await page.getByRole('button', { name: 'Stop the live feed' }).waitFor({ state: 'detached' });
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'live-out-of-balance');
    assert.equal((await savedPieces(page)).length, 1);
  });
});

// What a web view without a working MP4 writer does: accept the format, then hand over
// empty slices, or report an error.
const brokenRecorder = (mode) => {
  class Broken extends EventTarget {
    static isTypeSupported = () => true;
    state = 'inactive';
    mimeType = 'video/mp4';
    start() {
      this.state = 'recording';
      const empty = () => this.dispatchEvent(Object.assign(new Event('dataavailable'), { data: new Blob([], { type: 'video/mp4' }) }));
      // In error mode the test raises the error once the feed shows as recording.
      if (mode === 'error') window.__failRecorder = () => this.dispatchEvent(new Event('error'));
      else this.timer = setInterval(empty, 1000);
      this.requestData = empty;
      this.stop = () => {
        clearInterval(this.timer);
        this.state = 'inactive';
        empty();
        this.dispatchEvent(new Event('stop'));
      };
    }
  }
  window.MediaRecorder = Broken;
};

for (const mode of ['empty', 'error']) {
  test(`a recorder that ${mode === 'empty' ? 'hands over only empty slices' : 'reports an error'} stops the feed within seconds`, async (env) => {
    const { moving } = testMedia();
    await withLivePage(env, moving, { api: { 'GET /api/dashboard-chats/c1': EMPTY_CHAT } }, async (page) => {
      await openChatC1(page);
      await page.evaluate(hideCodecs);
      await page.evaluate(brokenRecorder, mode);
      await goLive(page, { from: goLiveButton(page), pieceLength: '2 min' });
      const card = liveCard(page);
      await card.getByText('Live', { exact: true }).waitFor();
      if (mode === 'empty') await page.clock.runFor(5_000);
      else await page.evaluate(() => window.__failRecorder());
      await card.getByRole('alert').getByText("Recording couldn't start on this camera.").waitFor({ timeout: 3_000 });
      await card.getByText('Live feed ended').waitFor();
      await page.getByRole('button', { name: 'Stop the live feed' }).waitFor({ state: 'detached' });
      assert.equal(await card.locator('video').count(), 0);
      assert.deepEqual(await savedPieces(page), []);
      if (mode === 'empty') {
        await page.evaluate(() => document.fonts.ready);
        await shot(page, 'live-recording-failed');
      }
    });
  });
}

test('the dialog explains a blocked camera and a view that cannot record', async (env) => {
  const cases = [
    {
      arrange: () => {
        navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
      },
      sentence: 'Camera access is blocked. Allow it for Velmora (browser site settings, or System Settings → Privacy & Security → Camera for the Mac app), then try again.',
    },
    {
      arrange: () => {
        delete window.MediaRecorder;
        delete window.VideoEncoder;
      },
      sentence: "This browser can't record video. Try Chrome, Edge or Safari.",
    },
  ];
  for (const [i, c] of cases.entries()) {
    const { page } = await openPage(env.browser, env.origin, ready());
    await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
    await page.evaluate(c.arrange);
    await goLiveButton(page).click();
    const dialog = page.getByRole('dialog', { name: 'Go live' });
    await dialog.getByRole('alert').getByText(c.sentence).waitFor();
    await dialog.getByText('No camera').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Start live feed' }).isDisabled(), true);
    if (i === 0) {
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(300); // the dialog's fade-in
      await shot(page, 'live-dialog-blocked');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      await shot(page, 'live-home-button');
    }
  }
});

/** Makes the `n`th encoder support question from now on wait until `window.__open()`. */
const holdEncoderQuestion = (n) => {
  const real = VideoEncoder.isConfigSupported.bind(VideoEncoder);
  let calls = 0;
  const gate = new Promise((resolve) => (window.__open = resolve));
  VideoEncoder.isConfigSupported = async (config) => {
    if (++calls === n) {
      window.__held = true;
      await gate;
    }
    return real(config);
  };
};

// The moment of the start at which "Cancel" is pressed, and how that moment is held.
for (const [moment, hold] of [
  ['while its chat is made', 'chat'],
  ['while the recording is planned', 1],
  ['while the recorder opens', 2],
]) {
  test(`Cancel ${moment} ends the start: no feed, no message, no piece, no camera, no chat left`, async (env) => {
    const { moving } = testMedia();
    const chat = { id: 'n1', title: 'Live · fake', updatedAt: '2026-03-04T12:00:00Z', status: 'idle' };
    const config = {
      api: {
        'POST /api/dashboard-chats': hold === 'chat' ? { hold: true } : ok({ chat }),
        'POST /api/dashboard-chats/n1/index': ok({ indexId: 'idx9' }),
      },
    };
    await withLivePage(env, moving, config, async (page) => {
      await goLiveButton(page).click();
      const dialog = page.getByRole('dialog', { name: 'Go live' });
      await waitUntil(() => dialog.locator('video').evaluate((v) => v.readyState >= 2 && v.videoWidth > 0), { message: 'the preview' });
      await dialog.locator('video').evaluate((v) => (window.__preview = v.srcObject));
      await dialog.getByRole('checkbox', { name: 'Only send when something moves' }).uncheck();
      if (hold !== 'chat') await page.evaluate(holdEncoderQuestion, hold);
      await dialog.getByRole('button', { name: 'Start live feed' }).click();
      if (hold === 'chat') await waitUntil(async () => (await apiCalls(page, 'POST', '/api/dashboard-chats')).length === 1, { message: moment });
      else await waitUntil(() => page.evaluate(() => window.__held === true), { message: moment });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      if (hold === 'chat') await page.evaluate(([key, value]) => window.__mock.release(key, value), ['POST /api/dashboard-chats', ok({ chat }).value]);
      else await page.evaluate(() => window.__open());
      await page.clock.runFor(6_000);
      await page.waitForTimeout(500);
      await page.clock.runFor(60_000);
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('button', { name: 'Stop the live feed' }).count(), 0, `a feed runs (${moment})`);
      const puts = await apiCalls(page, 'PUT', '/api/dashboard-chats/n1/messages');
      assert.deepEqual(puts.flatMap((p) => JSON.parse(p.body).messages), [], `messages written (${moment})`);
      assert.deepEqual(await savedPieces(page), [], `pieces (${moment})`);
      assert.equal((await apiCalls(page, 'DELETE', '/api/dashboard-chats/n1')).length, 1, `the chat made for the feed removed (${moment})`);
      assert.deepEqual(await page.evaluate(() => window.__preview.getTracks().map((t) => t.readyState)), ['ended'], `the camera (${moment})`);
      assert.equal(await page.locator('video').count(), 0, `pictures left (${moment})`);
      assert.equal((await navLines(page)).some((l) => l.includes('c=n1')), false, `went to the chat (${moment})`);
    });
  });
}

for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`both of the dialog's buttons are in view at ${viewport.width}x${viewport.height}`, async (env) => {
    const { moving } = testMedia();
    const browser = await launch(fakeCameraFlags(moving));
    try {
      const { page } = await openPage(browser, env.origin, ready(), { viewport });
      await goLiveButton(page).waitFor();
      await goLiveButton(page).click();
      const dialog = page.getByRole('dialog', { name: 'Go live' });
      await waitUntil(() => dialog.locator('video').evaluate((v) => v.readyState >= 2 && v.videoWidth > 0), { message: 'the preview' });
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(300); // the dialog's fade-in
      for (const name of ['Cancel', 'Start live feed']) {
        // The button's middle is on screen and nothing lies over it.
        const seen = await dialog.getByRole('button', { name }).evaluate((b) => {
          const r = b.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          const inView = r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
          return { inView, onTop: b.contains(document.elementFromPoint(x, y)), bottom: Math.round(r.bottom) };
        });
        assert.deepEqual({ inView: seen.inView, onTop: seen.onTop }, { inView: true, onTop: true }, `"${name}" at ${viewport.width}x${viewport.height} (bottom ${seen.bottom})`);
      }
      await shot(page, `live-dialog-${viewport.width}x${viewport.height}`);
      // Starting from there works without scrolling.
      await dialog.getByRole('button', { name: 'Start live feed' }).click({ trial: true });
    } finally {
      await browser.close();
    }
  });
}

test('an encoder that cannot start ends the feed in its new chat with the sentence, and the chat stays', async (env) => {
  const { moving } = testMedia();
  const chat = { id: 'n1', title: 'Live · fake', updatedAt: '2026-03-04T12:00:00Z', status: 'idle' };
  const config = {
    api: {
      'POST /api/dashboard-chats': ok({ chat }),
      'POST /api/dashboard-chats/n1/index': ok({ indexId: 'idx9' }),
    },
  };
  await withLivePage(env, moving, config, async (page) => {
    await page.evaluate(() => {
      VideoEncoder.prototype.configure = function () {
        throw new DOMException('refused', 'NotSupportedError');
      };
    });
    await goLive(page, { from: goLiveButton(page), motionOnly: false });
    await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=n1', { message: 'the new chat' });
    const card = page.locator('div.rounded-2xl', { has: page.getByText('Live feed ended') });
    await card.getByRole('alert').getByText("Recording couldn't start on this camera.").waitFor();
    assert.equal(await page.getByRole('button', { name: 'Stop the live feed' }).count(), 0);
    const written = await waitUntil(async () => {
      const puts = await apiCalls(page, 'PUT', '/api/dashboard-chats/n1/messages');
      return puts.flatMap((p) => JSON.parse(p.body).messages).find((m) => m.content.type === 'live' && m.content.state === 'stopped');
    }, { message: 'the ended feed written' });
    assert.equal(written.content.error, "Recording couldn't start on this camera.");
    assert.deepEqual(await apiCalls(page, 'DELETE', '/api/dashboard-chats/n1'), []);
    assert.deepEqual(await savedPieces(page), []);
    assert.equal(await page.locator('video').count(), 0);
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'live-encoder-refused');
  });
});

test('logging out during a feed says it finishes the feed, and stores, uploads and registers the piece it cut before it signs out', async (env) => {
  const { moving } = testMedia();
  const config = {
    commands: { save_segment: [stored(1)], upload_file: { hold: true } },
    api: {
      'GET /api/dashboard-chats/c1': EMPTY_CHAT,
      'POST /api/upload/presign': PRESIGNED,
      'POST /api/dashboard-chats/c1/live': ok({ video: { id: 'lv1' } }),
    },
  };
  await withLivePage(env, moving, config, async (page) => {
    await openChatC1(page);
    await goLive(page, { from: goLiveButton(page), motionOnly: false });
    await recordFor(page, 25_700);
    await page.getByRole('button', { name: /Ada Marsh/ }).click();
    await page.getByRole('menuitem', { name: 'Log out' }).click();
    // The piece is stored at once; log out waits for its upload, and says why.
    await page.getByRole('status').getByText('Finishing the live feed…').waitFor();
    await waitUntil(async () => (await mockCalls(page, 'upload_file')).length === 1, { message: 'the upload' });
    assert.equal((await savedPieces(page)).length, 1);
    await page.clock.runFor(2_100);
    assert.deepEqual(await mockCalls(page, 'sign_out'), [], 'signed out before the piece was sent');
    await page.evaluate(() => window.__mock.release('upload_file', null));
    await page.getByRole('button', { name: 'Sign in with Velmora' }).waitFor();
    assert.equal(await page.getByText('Finishing the live feed…').count(), 0);

    const [registered] = await bodies(page, '/api/dashboard-chats/c1/live');
    assert.ok(registered.durationSec >= 25 && registered.durationSec < 28, `registered ${registered.durationSec} s`);
    const puts = await apiCalls(page, 'PUT', '/api/dashboard-chats/c1/messages');
    const last = puts.flatMap((p) => JSON.parse(p.body).messages).filter((m) => m.content.type === 'live').at(-1);
    assert.equal(last?.content.state, 'stopped', JSON.stringify(last));
    assert.deepEqual([last.content.sent, last.content.segments.map((s) => [s.state, s.videoId])], [1, [['indexing', 'lv1']]]);
    // All of it before the session was signed out, and nothing after.
    const order = await page.evaluate(() => window.__mock.calls.map((c) => (c.cmd === 'api' ? `${c.args.method} ${c.args.path}` : c.cmd)));
    const signOut = order.indexOf('sign_out');
    assert.ok(signOut > 0, 'signed out');
    assert.deepEqual(
      order.slice(signOut).filter((c) => /save_segment|upload_file|presign|\/live$|\/messages$/.test(c)),
      [],
      `after signing out: ${order.slice(signOut)}`,
    );
  });
});
