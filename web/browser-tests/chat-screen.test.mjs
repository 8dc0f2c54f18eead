// The chat screen as a user meets it: the answer kept in sight above the composer, refusals
// that go when their reason does, text that fits, the video panel tied to its screen, and
// the retries of the video panel, the clip editor and the attach menu.

import assert from 'node:assert/strict';
import { apiCalls, shot, test, waitUntil } from './harness.mjs';
import { FILE, HIT, READY_MESSAGES, WITH_MOMENTS, composer, ok, openChat, readyChat, status } from './chat-fixtures.mjs';

/** How far the bottom of `locator` reaches below the top of the composer's box (≤ 0: clear of it). */
const underComposer = (page, locator) =>
  locator.evaluate((el) => {
    const box = document.querySelector('textarea[aria-label="Message"]').closest('.rounded-\\[26px\\]');
    return Math.round(el.getBoundingClientRect().bottom - box.getBoundingClientRect().top);
  });

/** Waits until nothing on the page moves for a while (typing, scrolling), then reads `fn`. */
async function settled(page, fn) {
  let last = null;
  for (let i = 0; i < 60; i++) {
    const now = JSON.stringify(await fn());
    if (now === last) return JSON.parse(now);
    last = now;
    await page.waitForTimeout(150);
  }
  return JSON.parse(last);
}

// Many earlier moments, so the conversation is taller than the window.
const LONG_CHAT = [
  ...WITH_MOMENTS,
  { seq: 6, role: 'user', content: { type: 'text', text: 'and the gate?' } },
  { seq: 7, role: 'assistant', content: { type: 'search-results', query: 'gate', hits: [HIT, { ...HIT, startSec: 40, endSec: 48 }] } },
];

const LONG_ANSWER =
  'A forklift is parked near the door for most of the morning. At 0:12 it reverses out of bay 2 while a ' +
  'person in a high-visibility vest walks behind it; the driver stops, waits and then carries on towards ' +
  'the ramp. Later two people unload pallets by hand and stack them against the wall beside the door.';

test('a typed answer with clips and a failed upload with its buttons end above the composer', async (env) => {
  for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
    const { page, context } = await openChat(
      env,
      readyChat(
        {
          api: {
            'POST /api/dashboard-chats/c1/assistant': ok({ ok: true, action: { type: 'question', question: 'what is near the door?' } }),
            'POST /api/videos/v1/chat': ok({
              answer: `${LONG_ANSWER}\n\n${LONG_ANSWER}`,
              clips: [{ start: 12, end: 18, score: 0.9 }, { start: 30, end: 36, score: 0.8 }, { start: 50, end: 56, score: 0.7 }],
            }),
            'POST /api/upload/presign': ok({ presignedUrl: 'https://bucket.s3.velmora.test/u/k4?X-Amz-Signature=1', storageKey: 'k4' }),
            'POST /api/upload/complete': status(402, {}),
          },
        },
        LONG_CHAT,
      ),
      { viewport },
    );
    await page.getByText('2 moments for “gate”').waitFor();
    // The app's web view keeps no scroll anchor (Chromium would hold the clips in place
    // while the text above them types in).
    await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
    await composer(page).fill('what is near the door?');
    await composer(page).press('Enter');
    await page.getByRole('button', { name: 'Play clip 0:50 – 0:56' }).waitFor();
    const lastClip = page.getByRole('button', { name: 'Download clip' }).last();
    const gap = await settled(page, () => underComposer(page, lastClip));
    await page.evaluate(() => document.fonts.ready);
    await shot(page, `chat-answer-end-${viewport.width}`);
    assert.ok(gap <= 0, `${viewport.width}: the last clip's buttons reach ${gap} px under the composer`);
    // Read once the view has followed the last growth (it does so in the frame after the growth).
    const short = await settled(page, () => page.getByRole('main').evaluate((m) => Math.round(m.scrollHeight - m.clientHeight - m.scrollTop)));
    assert.ok(short <= 1, `${viewport.width}: the view stops ${short} px short of the end`);

    await page.evaluate((f) => window.__mock.emit('files-dropped', [f]), FILE);
    await page.getByRole('button', { name: 'Send' }).click();
    await page.getByText("You've used your free indexing minutes. Add balance to keep indexing.").waitFor();
    const retry = page.getByRole('main').getByRole('button', { name: 'Retry' });
    const below = await settled(page, () => underComposer(page, retry));
    await shot(page, `chat-402-end-${viewport.width}`);
    assert.ok(below <= 0, `${viewport.width}: Retry is ${below} px under the composer`);
    await context.close();
  }
});

test('a conversation the reader scrolled back in stays where it is while an answer types in', async (env) => {
  const { page } = await openChat(
    env,
    readyChat(
      {
        api: {
          'POST /api/dashboard-chats/c1/assistant': ok({ ok: true, action: { type: 'question', question: 'q' } }),
          'POST /api/videos/v1/chat': ok({ answer: LONG_ANSWER.repeat(3), clips: [] }),
        },
      },
      LONG_CHAT,
    ),
  );
  await page.getByText('2 moments for “gate”').waitFor();
  await composer(page).fill('what is near the door?');
  await composer(page).press('Enter');
  await page.getByText(LONG_ANSWER.slice(0, 20)).waitFor();
  await page.getByRole('main').evaluate((m) => m.scrollTo({ top: 0 }));
  await page.waitForTimeout(1_000);
  assert.equal(await page.getByRole('main').evaluate((m) => m.scrollTop), 0, 'the view was pulled back down');
});

test('"Hold on" goes when the running request ends; any refusal goes when the user types', async (env) => {
  const { page } = await openChat(
    env,
    readyChat({ api: { 'POST /api/dashboard-chats/c1/assistant': { hold: true } } }),
  );
  await page.getByText('Your video is indexed.').waitFor();
  await composer(page).fill('show me forklifts');
  await composer(page).press('Enter');
  await page.getByText('Thinking…').waitFor();
  await composer(page).fill('and trucks');
  await composer(page).press('Enter');
  const holdOn = page.getByRole('alert').filter({ hasText: 'Hold on, still working on your last request.' });
  await holdOn.waitFor();
  await page.evaluate(() =>
    window.__mock.release('POST /api/dashboard-chats/c1/assistant', {
      status: 200,
      body: JSON.stringify({ ok: true, action: { type: 'reply', message: 'Sure, what should I look for?' } }),
    }),
  );
  await page.getByText('Sure, what should I look for?').waitFor();
  await holdOn.waitFor({ state: 'detached', timeout: 2_000 });
  assert.equal(await composer(page).inputValue(), 'and trucks', 'the refused text stays');

  // Busy again: the refusal shows, and typing puts it away while the work still runs.
  await composer(page).press('Enter');
  await page.getByText('Thinking…').waitFor();
  await composer(page).fill('and vans');
  await composer(page).press('Enter');
  await holdOn.waitFor();
  await composer(page).press('End');
  await composer(page).pressSequentially('!');
  await holdOn.waitFor({ state: 'detached', timeout: 2_000 });
  await page.getByText('Thinking…').waitFor();
});

const LONG_TITLE = 'Incident report: forklift reversing near the loading dock door';

test('nothing is cut short: the placeholder beside the search chip, the report panel title', async (env) => {
  for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
    const messages = [
      ...READY_MESSAGES,
      { seq: 2, role: 'user', content: { type: 'text', text: 'incident report' } },
      { seq: 3, role: 'assistant', content: { type: 'report', videoId: 'v1', title: LONG_TITLE, content: '## What happened\nA forklift reversed.' } },
    ];
    const { page, context } = await openChat(env, readyChat({}, messages), { viewport });
    await page.getByText('Your video is indexed.').waitFor();
    await page.getByRole('button', { name: 'Tools' }).click();
    await page.getByRole('menuitem', { name: /Find moments/ }).click();
    await page.getByRole('button', { name: 'Remove Find moments' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    const field = await composer(page).evaluate((el) => {
      const style = getComputedStyle(el);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const lineHeight = parseFloat(style.lineHeight);
      return { need: ctx.measureText(el.placeholder).width, room, lines: Math.round(el.clientHeight / lineHeight) };
    });
    await shot(page, `chat-search-chip-${viewport.width}`);
    assert.ok(field.need <= field.room * field.lines, `${viewport.width}: the placeholder needs ${field.need} px, has ${field.room}`);

    await page.getByRole('button', { name: 'Remove Find moments' }).click();
    await page.getByRole('button', { name: new RegExp(LONG_TITLE) }).click();
    const panel = page.getByRole(viewport.width >= 1024 ? 'region' : 'dialog', { name: LONG_TITLE });
    await panel.getByRole('button', { name: 'Download .md' }).waitFor();
    await page.waitForTimeout(400);
    await shot(page, `chat-report-title-${viewport.width}`);
    const title = panel.getByRole('heading', { name: LONG_TITLE, level: 2 });
    const cut = await title.evaluate((h) => ({ width: h.scrollWidth - h.clientWidth, height: h.scrollHeight - h.clientHeight }));
    assert.deepEqual(cut, { width: 0, height: 0 }, `${viewport.width}: the title is cut`);
    await context.close();
  }
});

test('the video panel of a chat closes when the user goes to another screen', async (env) => {
  const details = { video: { id: 'v1', title: 'Dock', fileName: 'dock.webm', status: 'READY', durationSec: 64 }, segments: [] };
  const { page } = await openChat(env, readyChat({ api: { 'GET /api/dashboard-chats/c1/videos/v1': ok(details) } }, WITH_MOMENTS));
  await page.getByRole('button', { name: 'Open in the full video' }).first().click();
  const panel = page.getByRole('region', { name: 'dock.webm' });
  await panel.getByRole('tab', { name: /Moments/ }).waitFor();
  await page.getByRole('link', { name: 'Cameras' }).click();
  await page.getByRole('heading', { name: 'Cameras' }).first().waitFor();
  await panel.waitFor({ state: 'detached', timeout: 2_000 });
  await page.waitForTimeout(350);
  await shot(page, 'video-panel-left-behind');
});

test('Re-index keeps the service’s refusal in sight', async (env) => {
  const failed = {
    video: { id: 'v1', title: 'Dock', fileName: 'dock.webm', status: 'FAILED', durationSec: 64, fileSizeBytes: 1_500_000 },
    segments: [],
  };
  const refusal = 'This video was re-indexed too often today. Try again tomorrow.';
  const { page } = await openChat(
    env,
    readyChat({
      api: {
        'GET /api/dashboard-chats/c1/videos/v1': ok(failed),
        'POST /api/dashboard-chats/c1/videos/v1/retry': status(429, { error: refusal }),
      },
    }),
  );
  await page.getByRole('button', { name: 'Watch video' }).click();
  const panel = page.getByRole('region', { name: 'dock.webm' });
  await panel.getByRole('tab', { name: 'Details' }).click();
  await panel.getByRole('button', { name: 'Re-index this video' }).click();
  await panel.getByText(refusal).waitFor();
  await waitUntil(async () => (await apiCalls(page, 'GET', '/api/dashboard-chats/c1/videos/v1')).length >= 2, {
    message: 'the details loaded again',
  });
  await page.waitForTimeout(300);
  assert.ok(await panel.getByText(refusal).isVisible(), 'the refusal went with the reload');
  await panel.getByText('Failed', { exact: true }).waitFor();
});

test('Preview of the same range again after it failed to load loads it again', async (env) => {
  const { page } = await openChat(env, readyChat({}, WITH_MOMENTS));
  // Until the failure shows, every answer is no video at all: the element fails to decode it.
  // (Other media of the chat may ask too, in any order, so no single answer is singled out.)
  let failing = true;
  let askedAfter = 0;
  await page.route('http://127.0.0.1:43117/tok3n/asset/**', (route) => {
    if (failing) return route.fulfill({ status: 200, headers: { 'Content-Type': 'video/webm' }, body: 'not a video' });
    askedAfter += 1;
    return route.fallback();
  });
  await page.getByRole('button', { name: 'Adjust and export clip' }).first().click();
  const panel = page.getByRole('region', { name: 'Export clip' });
  await panel.getByRole('button', { name: 'Preview' }).click();
  await panel.getByText("Couldn't load that range.").waitFor();
  failing = false;
  await panel.getByRole('button', { name: 'Preview' }).click();
  await waitUntil(() => askedAfter >= 1, { message: 'a second request' });
  await panel.getByText('Preparing clip…').waitFor({ state: 'detached' });
  await panel.getByText("Couldn't load that range.").waitFor({ state: 'detached' });
});

test('a camera list that arrives after the attach menu closed leaves the next menu at its choice', async (env) => {
  const list = { cameras: [{ id: 'cam1', name: 'Dock door', workflow: 'motion' }] };
  // The first list (the one the menu waits for) comes only when released; later ones at once.
  const { page } = await openChat(env, readyChat({ api: { 'GET /api/cameras': [{ hold: true }, ok(list)] } }));
  await page.getByText('Your video is indexed.').waitFor();
  const attach = page.getByRole('button', { name: 'Attach a video or a camera' });
  await attach.click();
  await page.getByRole('menuitem', { name: /A camera/ }).click();
  await page.getByText('Loading cameras…').waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached' });
  await page.evaluate((body) => {
    while (window.__mock.release('GET /api/cameras', { status: 200, body: JSON.stringify(body) }));
  }, list);
  await page.waitForTimeout(200);
  await attach.click();
  await page.getByRole('menuitem', { name: /A video/ }).waitFor({ timeout: 2_000 });
  await page.getByRole('menuitem', { name: /A camera/ }).click();
  await page.getByRole('menuitem', { name: /Dock door/ }).waitFor();
});

/** Opens chat c1 holding a report with the given Markdown; answers the page. */
async function openReportChat(env, report, options) {
  const messages = [
    ...READY_MESSAGES,
    { seq: 2, role: 'user', content: { type: 'text', text: 'report' } },
    { seq: 3, role: 'assistant', content: { type: 'report', videoId: 'v1', title: 'Video report: dock', content: report } },
  ];
  return (await openChat(env, readyChat({}, messages), options)).page;
}

/** Opens the report of openReportChat's chat and waits for its last words; answers its panel. */
async function showReport(page, lastWords) {
  await page.getByRole('button', { name: /Video report: dock/ }).click();
  // Docked beside the chat on wide windows, a drawer over it on narrow ones.
  const panel = page.getByRole('region', { name: 'Video report: dock' }).or(page.getByRole('dialog', { name: 'Video report: dock' }));
  await panel.getByText(lastWords).waitFor();
  return panel;
}

test('a report keeps its lists whole, also around a heading inside a list item', async (env) => {
  const page = await openReportChat(env, '## Steps\n\n1. First step\n   ## Check the dock\n2. Second step\n3. Third step\n\n## Notes\n\nAll clear.');
  const panel = await showReport(page, 'All clear.');
  const lists = await panel.locator('ol').evaluateAll((ols) => ols.map((ol) => [...ol.children].map((li) => li.textContent.replace(/\s+/g, ' ').trim())));
  assert.deepEqual(lists, [['First step Check the dock', 'Second step', 'Third step']]);
  await shot(page, 'chat-report-list');
});

// A table's delimiter row sets each column's alignment; the cells of every row follow it.
for (const viewport of [{ width: 1280, height: 840 }, { width: 900, height: 620 }]) {
  test(`a report table's cells follow their column's alignment at ${viewport.width}×${viewport.height}`, async (env) => {
    const report = '## Counts\n\n| camera | kind | people |\n|:---|:---:|---:|\n| Dock | PPE | 12 |\n| Gate | Intrusion | 3 |\n\nAll clear.';
    const page = await openReportChat(env, report, { viewport });
    const panel = await showReport(page, 'All clear.');
    const aligned = await panel.locator('tr').evaluateAll((rows) =>
      rows.map((tr) => [...tr.children].map((cell) => getComputedStyle(cell).textAlign)),
    );
    assert.deepEqual(aligned, [
      ['left', 'center', 'right'],
      ['left', 'center', 'right'],
      ['left', 'center', 'right'],
    ]);
    await shot(page, `chat-report-table-${viewport.width}`);
  });
}

// The report renderer is a script file of its own; it comes while the page is idle, so that the
// first report opened is not held up by loading and running it.
test('the report renderer loads while the page is idle, before any report opens', async (env) => {
  const page = await openReportChat(env, '## Dock\n\n| time | what |\n|---|---|\n| 07:10 | arrival |\n\nAll clear.');
  const renderer = () =>
    page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/assets\/ReportBody-[\w-]+\.js$/.test(e.name)));
  await waitUntil(renderer, { timeout: 10_000, message: 'the report renderer asked for' });
  assert.equal(await page.getByRole('region', { name: 'Video report: dock' }).count(), 0);
  const panel = await showReport(page, 'All clear.');
  assert.deepEqual(await panel.locator('td').allTextContents(), ['07:10', 'arrival']);
});
