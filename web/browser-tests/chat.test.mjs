// The chat screen against the mocked shell: attaching and uploading a video, indexing,
// asking, reports, clips and the video panel.

import assert from 'node:assert/strict';
import {
  ACCOUNT,
  ACCOUNT_PATH,
  apiCalls,
  mockCalls,
  navLines,
  openPage,
  ready,
  shot,
  signedInPage,
  test,
  waitUntil,
} from './harness.mjs';

const FILE = {
  id: 'f1',
  name: 'dock_walk-through.webm',
  size: 1_500_000,
  type: 'video/webm',
  lastModified: 0,
  path: '/home/ada/Videos/dock_walk-through.webm',
};

const ok = (body) => ({ value: { status: 200, body } });
const status = (code, body = {}) => ({ value: { status: code, body } });

const READY_MESSAGES = [
  {
    seq: 0,
    role: 'user',
    content: { type: 'upload', fileName: 'dock.webm', fileSizeBytes: 1_500_000, state: 'uploaded', durationSec: 64, videoId: 'v1' },
  },
  { seq: 1, role: 'assistant', content: { type: 'index-status', videoId: 'v1', fileName: 'dock.webm', state: 'ready' } },
];

/** A chat c1 that holds one indexed video, v1, with a copy on this computer. */
function readyChat(extra = {}, messages = READY_MESSAGES) {
  return ready({
    commands: { local_videos: { value: { v1: '/home/ada/Videos/dock.webm' } }, ...(extra.commands ?? {}) },
    api: {
      'GET /api/dashboard-chats/c1': ok({ chat: { id: 'c1', messages, indexId: 'idx1' } }),
      'GET /api/dashboard-chats/c1/status': ok({ videos: [{ id: 'v1', status: 'READY' }], indexId: 'idx1' }),
      ...(extra.api ?? {}),
    },
  });
}

async function openChat(env, config, options) {
  const r = await openPage(env.browser, env.origin, config, options);
  await r.page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  await waitUntil(async () => (await navLines(r.page)).at(-1) === '/dashboard?c=c1', { message: 'chat open' });
  return r;
}

const composer = (page) => page.getByRole('textbox', { name: 'Message' });
const uploadCall = (page, n = 0) =>
  page.evaluate((i) => window.__mock.callsOf('upload_file')[i]?.args ?? null, n).then((a) => a && { fileId: a.fileId, url: a.url });
const progress = (page, bytes, n = 0) =>
  page.evaluate(([b, i]) => window.__mock.callsOf('upload_file')[i].args.onProgress.onmessage(b), [bytes, n]);
const bodies = async (page, method, path) => (await apiCalls(page, method, path)).map((a) => JSON.parse(a.body));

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

test('"hi" from the home screen starts a chat that answers with a greeting', async (env) => {
  const { page } = await signedInPage(env, {
    api: {
      'POST /api/dashboard-chats': ok({ chat: { id: 'n2', title: 'New chat', updatedAt: '2026-03-05T10:00:00Z', status: 'idle' } }),
    },
  });
  await composer(page).fill('hi');
  await page.getByRole('button', { name: 'Send' }).click();
  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard?c=n2', { message: 'the new chat' });
  await page.getByText("Hi! Upload a video and I'll help you search it, summarize it or build a report.").waitFor();
  await page.getByRole('button', { name: 'Upload a video' }).click();
  await waitUntil(async () => (await mockCalls(page, 'pick_videos')).length === 1, { message: 'the picker' });
  assert.equal((await apiCalls(page, 'POST', '/api/dashboard-chats/n2/assistant')).length, 0, 'a greeting asks no one');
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
