// A video sent into a chat against the mocked shell: dropped with a question, uploaded, indexed
// and answered; cancelled and retried; refused for the balance or for holding no video; and the
// upload's progress over the picture.

import assert from 'node:assert/strict';
import {
  ACCOUNT,
  ACCOUNT_PATH,
  apiCalls,
  mockCalls,
  navLines,
  ready,
  separatorGaps,
  shot,
  signedInPage,
  test,
  waitUntil,
} from './harness.mjs';
import {
  FILE,
  bodies,
  composer,
  ok,
  openChat,
  progress,
  readyChat,
  status,
  uploadCall,
} from './chat-fixtures.mjs';

/** Account answers: as listed first, then with `chat` added (the service lists a new chat). */
const accountWith = (chat) => [
  ok(ACCOUNT),
  ok({ ...ACCOUNT, chats: [chat, ...ACCOUNT.chats] }),
];

test('a dropped video with a question uploads, indexes and the question is answered', async (env) => {
  const { page } = await signedInPage(env, {
    commands: { upload_file: { hold: true } },
    api: {
      [ACCOUNT_PATH]: accountWith({ id: 'n1', title: 'Forklift by the door', updatedAt: '2026-03-05T10:00:00Z', status: 'ready' }),
      'POST /api/dashboard-chats': ok({ chat: { id: 'n1', title: 'New chat', updatedAt: '2026-03-05T10:00:00Z', status: 'idle' } }),
      'POST /api/dashboard-chats/n1/index': ok({ indexId: 'idx9' }),
      'POST /api/upload/presign': ok({ presignedUrl: 'https://bucket.s3.velmora.test/u/k1?X-Amz-Signature=1', storageKey: 'k1' }),
      'POST /api/upload/complete': ok({ video: { id: 'v9' } }),
      'GET /api/dashboard-chats/n1/status': ok({ videos: [{ id: 'v9', status: 'READY' }], indexId: 'idx9' }),
      'POST /api/dashboard-chats/n1/assistant': ok({ ok: true, action: { type: 'question', question: 'what is near the door?' } }),
      'POST /api/videos/v9/chat': ok({ answer: 'A forklift is parked near the door.', clips: [{ start: 1, end: 3, score: 0.8 }] }),
      'POST /api/dashboard-chats/n1/title': ok({ title: 'Forklift by the door' }),
    },
  });
  await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
  await page.getByRole('button', { name: 'Remove attached video' }).waitFor();
  await composer(page).fill('what is near the door?');
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'chat-home-attached');
  await composer(page).press('Enter');

  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=n1', { message: 'the new chat' });
  await waitUntil(() => uploadCall(page), { message: 'the transfer' });
  assert.deepEqual(await uploadCall(page), { fileId: 'f1', url: 'https://bucket.s3.velmora.test/u/k1?X-Amz-Signature=1' });
  await progress(page, 750_000);
  await page.getByRole('progressbar', { name: 'Upload progress' }).and(page.locator('[aria-valuenow="50"]')).waitFor();
  await shot(page, 'chat-uploading');

  await page.evaluate(() => window.__mock.release('upload_file', null));
  await page.getByText('Your video is indexed.').waitFor();
  await page.getByText('A forklift is parked near the door.').waitFor({ timeout: 8_000 });
  await page.getByRole('button', { name: 'Play clip 0:01 – 0:03' }).waitFor();
  // A progress message that arrives after the upload ended changes nothing.
  await progress(page, 10);
  await page.getByRole('progressbar').waitFor({ state: 'detached' });
  await page.getByRole('link', { name: 'Forklift by the door' }).waitFor();
  await shot(page, 'chat-answered');

  const [presign] = await bodies(page, 'POST', '/api/upload/presign');
  assert.deepEqual(presign, { indexId: 'idx9', fileName: FILE.name, mimeType: 'video/webm', fileSizeBytes: FILE.size });
  const [complete] = await bodies(page, 'POST', '/api/upload/complete');
  assert.equal(complete.storageKey, 'k1');
  assert.ok(Math.abs(complete.durationSec - 4) < 0.5, `duration ${complete.durationSec}`);
  assert.deepEqual(await mockCalls(page, 'remember_local_video'), [{ fileId: 'f1', videoId: 'v9' }]);
  const renames = await bodies(page, 'PATCH', '/api/dashboard-chats/n1');
  assert.deepEqual(renames[0], { title: 'dock walk through' });
  const [title] = await bodies(page, 'POST', '/api/dashboard-chats/n1/title');
  assert.deepEqual(title, { message: 'what is near the door?', fileName: FILE.name });
});

test('cancel stops the transfer; Retry starts it again from 0, once however often it is pressed', async (env) => {
  const { page } = await openChat(
    env,
    readyChat(
      {
        commands: { upload_file: { hold: true } },
        api: {
          'POST /api/upload/presign': ok({ presignedUrl: 'https://bucket.s3.velmora.test/u/k2?X-Amz-Signature=1', storageKey: 'k2' }),
          'POST /api/upload/complete': ok({ video: { id: 'v2' } }),
          'GET /api/dashboard-chats/c1/status': ok({ videos: [{ id: 'v2', status: 'PROCESSING' }], indexId: 'idx1' }),
        },
      },
      [],
    ),
  );
  await page.getByText('Add a video to this chat').waitFor();
  await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
  await page.getByRole('button', { name: 'Remove attached video' }).waitFor();
  assert.equal((await navLines(page)).at(-1), '/dashboard?c=c1', 'the drop waits in this chat');
  await page.getByRole('button', { name: 'Send' }).click();
  await waitUntil(() => uploadCall(page), { message: 'the transfer' });
  await progress(page, 300_000);
  await page.locator('[aria-valuenow="20"]').waitFor();
  await page.getByRole('button', { name: 'Cancel upload' }).click();
  await waitUntil(async () => (await mockCalls(page, 'cancel_upload')).length === 1, { message: 'cancel_upload' });
  assert.deepEqual(await mockCalls(page, 'cancel_upload'), [{ fileId: 'f1' }]);
  await page.evaluate(() => window.__mock.fail('upload_file', 'aborted'));
  await page.getByText('Upload cancelled.').waitFor();
  await shot(page, 'chat-upload-cancelled');

  await page.getByRole('button', { name: 'Retry' }).dblclick();
  await waitUntil(() => uploadCall(page, 1), { message: 'the second transfer' });
  await page.locator('[aria-valuenow="0"]').waitFor();
  await page.waitForTimeout(200);
  assert.equal((await mockCalls(page, 'upload_file')).length, 2, 'one transfer per retry');
  assert.equal((await apiCalls(page, 'POST', '/api/upload/presign')).length, 2);
  await page.evaluate(() => window.__mock.release('upload_file', null));
  await page.getByText('Indexing dock_walk-through.webm. This can take a few minutes, and you can leave this chat while it runs.').waitFor();
});

test('the balance refuses a video it cannot pay for before anything is sent', async (env) => {
  const broke = { ...ACCOUNT, summary: { ...ACCOUNT.summary, freeMinutesLeft: 0, prepaidBalanceUsd: 0 } };
  const { page } = await openChat(
    env,
    readyChat(
      {
        api: {
          [ACCOUNT_PATH]: ok(broke),
        },
      },
      [],
    ),
  );
  await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
  await page.getByRole('button', { name: 'Send' }).click();
  const refusal = 'This video is under a minute and you have 0 free min and $0.00 balance. Add at least $10 to index it.';
  await page.getByText(refusal).waitFor();
  await page.getByRole('dialog', { name: 'Add balance' }).waitFor();
  await page.getByText('You need about $10.00 more for this video.').waitFor();
  assert.equal((await apiCalls(page, 'POST', '/api/upload/presign')).length, 0, 'nothing was sent');
  await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await shot(page, 'chat-upload-balance');

});

test('a completion refused for balance keeps the stored file: Retry completes it without a second transfer', async (env) => {
  const { page } = await openChat(
    env,
    readyChat(
      {
        api: {
          'POST /api/upload/presign': ok({ presignedUrl: 'https://bucket.s3.velmora.test/u/k3?X-Amz-Signature=1', storageKey: 'k3' }),
          'POST /api/upload/complete': [status(402, { error: 'Out of minutes.' }), ok({ video: { id: 'v3' } })],
        },
      },
      [],
    ),
  );
  await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
  await page.getByRole('button', { name: 'Send' }).click();
  await page.getByText("You've used your free indexing minutes. Add balance to keep indexing.").waitFor();
  await page.getByRole('main').getByRole('button', { name: 'Add balance' }).waitFor();
  await shot(page, 'chat-upload-402');
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByText('Indexing dock_walk-through.webm.', { exact: false }).waitFor();
  assert.equal((await mockCalls(page, 'upload_file')).length, 1, 'the stored file is not sent again');
  const completes = await bodies(page, 'POST', '/api/upload/complete');
  assert.deepEqual(completes.map((c) => c.storageKey), ['k3', 'k3']);
});

const contrastOverWhite = (locator) =>
  locator.evaluate((el) => {
    const layers = [];
    for (let n = el; n; n = n.parentElement) {
      layers.unshift(getComputedStyle(n).backgroundColor);
      if (n.classList.contains('group')) break;
    }
    const ctx = Object.assign(document.createElement('canvas'), { width: 1, height: 1 }).getContext('2d');
    const paint = (colors) => {
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, 1, 1);
      for (const c of colors) {
        ctx.fillStyle = c;
        ctx.fillRect(0, 0, 1, 1);
      }
      const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
      const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const back = paint(layers);
    const text = paint([...layers, getComputedStyle(el).color]);
    return (Math.max(back, text) + 0.05) / (Math.min(back, text) + 0.05);
  });

test('an upload: the percentage reads on any picture; after a restart the video shows its frame', async (env) => {
  for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
    const { page, context } = await openChat(
      env,
      readyChat({
        commands: { upload_file: { hold: true } },
        api: { 'POST /api/upload/presign': ok({ presignedUrl: 'https://bucket.s3.velmora.test/u/k3?X-Amz-Signature=1', storageKey: 'k3' }) },
      }),
      { viewport },
    );
    // The video uploaded in an earlier run: its frame, drawn from the copy on this computer.
    const earlier = page.locator('img[src^="data:image/jpeg"]');
    await earlier.waitFor();
    await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
    await page.getByRole('button', { name: 'Send' }).click();
    await waitUntil(() => uploadCall(page), { message: 'the transfer' });
    await progress(page, 450_000);
    const bar = page.getByRole('progressbar', { name: 'Upload progress' }).and(page.locator('[aria-valuenow="30"]'));
    await bar.waitFor();
    await bar.scrollIntoViewIfNeeded();
    await shot(page, `chat-upload-progress-${viewport.width}`);
    const ratio = await contrastOverWhite(bar.getByText('30%'));
    assert.ok(ratio >= 4.5, `${viewport.width}: the percentage has a contrast of ${ratio.toFixed(2)}`);
    assert.equal(await earlier.count(), 2, 'both videos show a frame');
    const { gaps, em } = await separatorGaps(page.getByText('1.4 MB · 1:04'));
    assert.ok(gaps.length === 1 && gaps[0] >= 0.75 * em, `${viewport.width}: the facts' separator has ${gaps} px`);
    await context.close();
  }
});

test('a file named .mp4 that holds no video is refused before anything is sent', async (env) => {
  const { page } = await openChat(env, readyChat({}, []));
  await page.getByText('Add a video to this chat').waitFor();
  await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), { ...FILE, name: 'noise.mp4', type: 'video/mp4', path: '/home/ada/noise.mp4' });
  await page.getByRole('button', { name: 'Send' }).click();
  await page.getByText("That file isn't a video. Choose an MP4, MOV or similar.").waitFor();
  await page.getByRole('button', { name: 'Attach again' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Retry' }).count(), 0, 'nothing to retry');
  await shot(page, 'chat-upload-not-a-video');
  await page.waitForTimeout(300);
  assert.equal((await apiCalls(page, 'POST', '/api/upload/presign')).length, 0, 'nothing was presigned');
  assert.equal((await mockCalls(page, 'upload_file')).length, 0, 'nothing was sent');
});
