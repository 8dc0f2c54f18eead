// The chat screen against the mocked shell: a greeting, asking, reports, the composer, clips,
// the video panel, simulation and a narrow window (sending a video: chat-uploads.test.mjs).

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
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
import {
  FILE,
  LOCAL,
  WITH_MOMENTS,
  bodies,
  composer,
  ok,
  openChat,
  readyChat,
  status,
} from './chat-fixtures.mjs';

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
