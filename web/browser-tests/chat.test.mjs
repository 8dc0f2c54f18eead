// The chat screen against the mocked shell: attaching and uploading a video, indexing,
// asking, reports, clips and the video panel.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  ACCOUNT,
  ACCOUNT_PATH,
  apiCalls,
  mockCalls,
  navLines,
  openPage,
  ready,
  separatorGaps,
  shot,
  signedInPage,
  test,
  waitUntil,
} from './harness.mjs';
import {
  FILE,
  LOCAL,
  WITH_MOMENTS,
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

test('asking: the assistant routes a search, the tools run a summary and a report, each with its busy line', async (env) => {
  const { page, context } = await openChat(
    env,
    readyChat({
      api: {
        'POST /api/dashboard-chats/c1/assistant': { hold: true },
        'POST /api/indexes/idx1/search': { hold: true },
        'POST /api/indexes/idx1/analyze': { hold: true },
      },
    }),
  );
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.getByText('Your video is indexed.').waitFor();
  await composer(page).fill('show me forklifts');
  await composer(page).press('Enter');
  await page.getByText('Thinking…').waitFor();
  const [asked] = await bodies(page, 'POST', '/api/dashboard-chats/c1/assistant');
  assert.deepEqual(asked.context, { videoReady: true, indexing: false, fileName: 'dock.webm', durationSec: 64 });
  await page.evaluate(() =>
    window.__mock.release('POST /api/dashboard-chats/c1/assistant', {
      status: 200,
      body: JSON.stringify({ ok: true, action: { type: 'search', query: 'forklifts' } }),
    }),
  );
  await page.getByText('Searching your video…').waitFor();
  await page.evaluate(() =>
    window.__mock.release('POST /api/indexes/idx1/search', {
      status: 200,
      body: JSON.stringify({
        results: [
          { videoId: 'v1', videoTitle: 'dock.webm', startSec: 12, endSec: null, score: 0.91, snippet: 'A forklift backs out of bay 2.' },
          { videoId: 'v1', videoTitle: 'dock.webm', startSec: null, endSec: 4 },
        ],
      }),
    }),
  );
  await page.getByText('1 moment for “forklifts”').waitFor();
  await page.getByRole('button', { name: 'Play clip 0:12 – 0:22' }).waitFor();

  // Summary straight from the tools menu.
  await page.getByRole('button', { name: 'Tools' }).click();
  await page.getByRole('menu').waitFor();
  await shot(page, 'chat-tools-menu');
  await page.getByRole('menuitem', { name: /Summarize/ }).click();
  await page.getByText('Summarizing…').waitFor();
  await page.evaluate(() =>
    window.__mock.release('POST /api/indexes/idx1/analyze', { status: 200, body: JSON.stringify({ response: 'A quiet morning at the dock.' }) }),
  );
  await page.getByText('A quiet morning at the dock.').waitFor();

  // A safety report through the report form; it opens by itself when it arrives.
  await page.getByRole('button', { name: 'Tools' }).click();
  await page.getByRole('menuitem', { name: /Make a report/ }).click();
  await page.getByRole('region', { name: 'Make a report' }).waitFor();
  await page.getByRole('radio', { name: /Safety/ }).click();
  await page.getByRole('textbox', { name: 'Focus' }).fill('the loading bay');
  await page.waitForTimeout(350);
  await shot(page, 'chat-report-form');
  await page.getByRole('button', { name: 'Generate report' }).click();
  await page.getByText('Writing the report…').waitFor();
  const analyses = await bodies(page, 'POST', '/api/indexes/idx1/analyze');
  assert.deepEqual(analyses[0], { videoId: 'v1' }, 'a summary without focus sends no prompt');
  assert.ok(
    analyses[1].prompt.endsWith(
      '\nFocus the report on: safety report: hazards, unsafe acts, PPE and near-misses. the loading bay.',
    ),
    analyses[1].prompt,
  );
  const report = [
    '# Dock safety',
    '',
    '## Key events',
    '| Time | Event |',
    '| --- | --- |',
    '| 0:12 | Forklift reverses |',
    '',
    'See [the chat](/dashboard?c=c1&simulate=1) and <b>raw</b>.',
  ].join('\n');
  await page.evaluate((response) =>
    window.__mock.release('POST /api/indexes/idx1/analyze', { status: 200, body: JSON.stringify({ response }) }),
  report);
  const panel = page.getByRole('region', { name: 'Safety report: dock' });
  await panel.getByRole('cell', { name: 'Forklift reverses' }).waitFor();
  assert.equal(await panel.getByRole('link', { name: 'the chat' }).getAttribute('href'), '/dashboard?c=c1');
  assert.equal(await panel.locator('b').count(), 0, 'no raw HTML');
  await page.getByRole('heading', { name: 'Dock safety', level: 2 }).waitFor();
  await page.waitForTimeout(350);
  await shot(page, 'chat-report-panel');

  await panel.getByRole('button', { name: 'Copy' }).click();
  await panel.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);

  const download = page.waitForEvent('download');
  await panel.getByRole('button', { name: 'Download .md' }).click();
  const file = await download;
  assert.match(file.suggestedFilename(), /^safety-report-dock-\d{4}-\d{2}-\d{2}\.md$/);
  const text = readFileSync(await file.path(), 'utf8');
  assert.ok(text.startsWith('# Safety report: dock\n\n_Generated with Velmora on '), text.slice(0, 80));
  assert.ok(text.endsWith(`_\n\n${report}\n`));

  await page.evaluate(() => {
    window.print = () => {
      window.__printed = document.getElementById('sheet-report').className;
    };
  });
  await panel.getByRole('button', { name: 'Print / PDF' }).click();
  assert.match(await page.evaluate(() => window.__printed), /print-report/);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  assert.doesNotMatch(await page.evaluate(() => document.getElementById('sheet-report').className), /print-report/);
});

test('the composer: Enter inside a composition sends nothing, Backspace removes a chip, a refusal becomes an error', async (env) => {
  const { page } = await openChat(
    env,
    readyChat({
      api: {
        'POST /api/dashboard-chats/c1/assistant': ok({ ok: true, action: { type: 'question', question: 'who is there?' } }),
        'POST /api/videos/v1/chat': status(402, {}),
      },
    }),
  );
  await page.getByText('Your video is indexed.').waitFor();
  // Enter while an input method composes a character (WebKit: keyCode 229) stays in the field.
  await composer(page).fill('こんにちは');
  await composer(page).evaluate((el) =>
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true })),
  );
  await composer(page).evaluate((el) =>
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })),
  );
  await page.waitForTimeout(100);
  assert.equal(await composer(page).inputValue(), 'こんにちは');
  assert.equal((await apiCalls(page, 'POST', '/api/dashboard-chats/c1/assistant')).length, 0);

  // A chosen intent sits as a chip before the text; Backspace at the start of an empty field removes it.
  await composer(page).fill('');
  await page.getByRole('button', { name: 'Tools' }).click();
  await page.getByRole('menuitem', { name: /Find moments/ }).click();
  await page.getByRole('button', { name: 'Remove Find moments' }).waitFor();
  assert.equal(await composer(page).getAttribute('placeholder'), 'Describe the moment to find, e.g. a forklift near a person');
  await composer(page).fill('x');
  await composer(page).press('Backspace');
  await composer(page).press('Backspace');
  await page.getByRole('button', { name: 'Remove Find moments' }).waitFor({ state: 'detached' });
  assert.equal(await composer(page).getAttribute('placeholder'), 'Ask about your video, or attach another');

  await composer(page).fill('who is there?');
  await composer(page).press('Enter');
  await page.getByText('Not enough balance for this request.').waitFor();
  await page.getByRole('main').getByRole('button', { name: 'Add balance' }).click();
  await page.getByRole('dialog', { name: 'Add balance' }).waitFor();
});

test('the clip editor checks its range, previews from the local copy, saves and adds the clip', async (env) => {
  const { page } = await openChat(env, readyChat({ commands: { save_media: { value: '/home/ada/clip.mp4' } } }, WITH_MOMENTS));
  await page.getByText('1 moment for “forklift”').waitFor();
  await page.getByRole('button', { name: 'Adjust and export clip' }).first().click();
  const panel = page.getByRole('region', { name: 'Export clip' });
  const start = panel.getByRole('textbox', { name: 'Start' });
  const end = panel.getByRole('textbox', { name: 'End' });
  assert.deepEqual([await start.inputValue(), await end.inputValue()], ['0:20', '0:28']);
  const cases = [
    ['0:00', '5:01', 'Clips can be up to 5 minutes.'],
    ['a:10', '1:00', 'Enter times as m:ss.'],
    ['1:-5', '1:00', 'Enter times as m:ss.'],
    ['1:00', '0:59', 'The end must be later than the start.'],
    ['0:00', '5:00', null],
  ];
  for (const [s, e, sentence] of cases) {
    await start.fill(s);
    await end.fill(e);
    if (sentence) await panel.getByRole('alert').filter({ hasText: sentence }).waitFor();
    else await panel.getByRole('alert').waitFor({ state: 'detached' });
    assert.equal(await panel.getByRole('button', { name: 'Add to chat' }).isDisabled(), sentence !== null, `${s}–${e}`);
  }
  await panel.getByText('Preview the range before you export it.').waitFor();
  await panel.getByRole('button', { name: 'Preview' }).click();
  assert.equal(await panel.locator('video').getAttribute('src'), `${LOCAL}#t=0,300`);
  await panel.getByRole('button', { name: 'MP4' }).click();
  await waitUntil(async () => (await mockCalls(page, 'save_media')).length === 1, { message: 'save_media' });
  assert.deepEqual(await mockCalls(page, 'save_media'), [
    { path: '/api/videos/clip?videoId=v1&startSec=0&endSec=300', fileName: 'clip-0-300.mp4' },
  ]);
  await page.waitForTimeout(300);
  await shot(page, 'chat-clip-editor');
  await panel.getByRole('button', { name: 'Add to chat' }).click();
  await page.getByText('Export clip 0:00 – 5:00').waitFor();
  await page.getByText('1 moment for “Clip 0:00 – 5:00”').waitFor();
  await page.getByRole('region', { name: 'Export clip' }).waitFor({ state: 'detached' });
});

test('the video panel: player at the moment, moments once each, transcript and details', async (env) => {
  const details = {
    video: {
      id: 'v1', title: 'Dock', fileName: 'dock.webm', status: 'READY', durationSec: 64,
      fileSizeBytes: 1_500_000, width: 320, height: 240, uploadedAt: '2026-03-01T09:30:00Z',
    },
    segments: [
      { id: 's1', startSec: 0, endSec: 8, text: 'A truck arrives.' },
      { id: 's2', startSec: 8, endSec: 16, text: 'Two people unload it.' },
    ],
  };
  const { page } = await openChat(
    env,
    readyChat({ api: { 'GET /api/dashboard-chats/c1/videos/v1': ok(details) }, commands: { save_media: { value: null } } }, WITH_MOMENTS),
  );
  await page.getByRole('button', { name: 'Open in the full video' }).first().click();
  const panel = page.getByRole('region', { name: 'dock.webm' });
  await panel.getByText('Ready · 1:04 · 1.4 MB').waitFor();
  assert.equal(await panel.locator('video').getAttribute('src'), LOCAL);
  await panel.getByRole('tab', { name: 'Moments (2)' }).waitFor();
  const rows = await panel.getByRole('tabpanel').getByRole('button').allInnerTexts();
  assert.deepEqual(rows.map((r) => r.replace(/\s+/g, ' ')), ['0:05 Matched moment', '0:20 A forklift backs out.']);
  await waitUntil(() => panel.locator('video').evaluate((v) => v.currentTime >= 19.5 || v.duration < 20), { message: 'the seek' });
  await page.waitForTimeout(350);
  await shot(page, 'video-panel');
  await panel.getByRole('tab', { name: 'Transcript' }).click();
  await panel.getByText('Two people unload it.').waitFor();
  await panel.getByRole('tab', { name: 'Details' }).click();
  await panel.getByText('320×240').waitFor();
  await panel.getByRole('button', { name: 'Download original' }).click();
  await waitUntil(async () => (await mockCalls(page, 'save_media')).length === 1, { message: 'save_media' });
  assert.deepEqual(await mockCalls(page, 'save_media'), [{ path: '/api/videos/v1/stream?download=1', fileName: 'dock.webm' }]);
});

test('a closed video panel or clip preview lets go of its video: emptied', async (env) => {
  const details = { video: { id: 'v1', title: 'Dock', fileName: 'dock.webm', status: 'READY' }, segments: [] };
  const { page } = await openChat(env, readyChat({ api: { 'GET /api/dashboard-chats/c1/videos/v1': ok(details) } }, WITH_MOMENTS));
  const cases = [
    ['the video panel', 'Open in the full video', 'dock.webm', null],
    ['the clip preview', 'Adjust and export clip', 'Export clip', 'Preview'],
  ];
  for (const [what, opener, title, play] of cases) {
    await page.getByRole('button', { name: opener }).first().click();
    const panel = page.getByRole('region', { name: title });
    if (play) await panel.getByRole('button', { name: play }).click();
    const video = panel.locator('video');
    await waitUntil(() => video.evaluate((v) => v.readyState >= 2), { message: `${what} loaded` });
    // Playing without a click is allowed here only muted.
    await video.evaluate((v) => {
      v.muted = true;
      return v.play();
    });
    // The element is kept past its panel, to see what became of it.
    await video.evaluate((v) => (window.__closedVideo = v));
    await panel.getByRole('button', { name: 'Close' }).click();
    await panel.waitFor({ state: 'detached' });
    await waitUntil(() => page.evaluate(() => !window.__closedVideo.hasAttribute('src')), {
      message: `${what} let go of its video`,
    });
    // Emptied: nothing loaded, nothing loading.
    const left = await page.evaluate(() => [window.__closedVideo.readyState, window.__closedVideo.networkState]);
    assert.deepEqual(left, [0, 0], `${what}: ready and network states`);
  }
});

test('simulation: the same flow runs without the service’s analysis', async (env) => {
  const { page, context } = await openPage(env.browser, env.origin, ready({
    api: { 'POST /api/dashboard-chats': ok({ chat: { id: 's1', title: 'New chat', updatedAt: '2026-03-05T10:00:00Z', status: 'idle' } }) },
  }));
  await context.addInitScript(() => localStorage.setItem('velmora-simulate', '1'));
  await page.reload();
  await page.getByRole('button', { name: 'Simulation' }).waitFor();
  await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
  await page.getByRole('button', { name: 'Send' }).click();
  await page.getByText('Your video is indexed.').waitFor({ timeout: 10_000 });
  await page.getByRole('button', { name: 'Make a report' }).click();
  await page.getByRole('button', { name: 'Generate report' }).click();
  const panel = page.getByRole('region', { name: 'Video report: dock_walk-through' });
  await panel.getByText('Simulated report: no video analysis ran.').waitFor({ timeout: 10_000 });
  await panel.getByRole('button', { name: 'Copy' }).waitFor();
  const sent = (await mockCalls(page, 'api')).map((a) => `${a.method} ${a.path}`);
  for (const path of ['/index', '/api/upload/', '/analyze', '/assistant']) {
    assert.ok(!sent.some((s) => s.includes(path)), `${path} was called: ${sent.join(', ')}`);
  }
  assert.equal((await mockCalls(page, 'upload_file')).length, 0);
});

test('narrow window: the chat reads in one column and its panels come up as sheets', async (env) => {
  const { page } = await openPage(env.browser, env.origin, readyChat({}, WITH_MOMENTS), { viewport: { width: 760, height: 800 } });
  await page.getByRole('button', { name: 'Open navigation' }).click();
  await page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  await page.getByText('1 moment for “forklift”').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'chat-narrow');
  await page.getByRole('button', { name: 'Adjust and export clip' }).first().click();
  await page.getByRole('dialog', { name: 'Export clip' }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'chat-narrow-sheet');
});

/**
 * The contrast of `locator`'s text with what lies behind it: its own and its ancestors'
 * backgrounds up to the upload tile, laid over the brightest picture (white).
 */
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
