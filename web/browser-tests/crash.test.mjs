// The crash report dialog: offered at start when crash items wait, and from "Report a problem".

import assert from 'node:assert/strict';
import { mockCalls, shot, signedInPage, test, waitUntil } from './harness.mjs';

const PANIC = { count: 1, latest_ms: Date.parse('2026-03-03T14:05:00Z'), kinds: ['panic'], summary: 'Panic: index out of bounds' };
const THREE = { ...PANIC, count: 3, kinds: ['panic', 'unclean'] };
const TIME = /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}\s[AP]M$/; // medium date, short time

const report = (log, items = [{ kind: 'panic', name: 'panic-1.txt', at_ms: 0, text: 'thread main panicked' }]) => ({
  kind: 'crash',
  note: '',
  app_version: '0.1.12',
  os: 'linux',
  arch: 'x86_64',
  os_version: 'Debian 12',
  created_at: '2026-03-04 12:00:00Z',
  items,
  log,
});

const dialog = (page, name) => page.getByRole('dialog', { name });
const pendingDialog = (page) => dialog(page, 'Velmora closed unexpectedly');

async function reportProblem(page) {
  await page.getByRole('button', { name: /Ada Marsh/ }).click();
  await page.getByRole('menuitem', { name: 'Report a problem' }).click();
}

for (const [label, summary, line] of [
  ['one waiting item shows its time', PANIC, (t) => TIME.test(t)],
  ['three waiting items show the time and the count', THREE, (t) => t.endsWith(' · 3 reports') && TIME.test(t.slice(0, -' · 3 reports'.length))],
]) {
  test(`at start, ${label}; "Don't send" dismisses once`, async (env) => {
    const { page } = await signedInPage(env, { commands: { crash_report_pending: { value: summary } } });
    const d = pendingDialog(page);
    await d.waitFor();
    await d.getByText('Panic: index out of bounds').waitFor();
    const box = await d.getByText('Panic: index out of bounds').locator('xpath=following-sibling::p').innerText();
    assert.ok(line(box), `summary line "${box}"`);
    assert.ok((await d.innerText()).includes('Sending the crash report helps us fix it.'));
    if (summary === THREE) {
      await page.waitForTimeout(250);
      await page.evaluate(() => document.fonts.ready);
      await shot(page, 'crash-dialog');
    }
    await d.getByRole('button', { name: "Don't send" }).click();
    await d.waitFor({ state: 'detached' });
    await page.waitForTimeout(100);
    assert.equal((await mockCalls(page, 'crash_report_dismiss')).length, 1);
    assert.equal((await mockCalls(page, 'crash_report_send')).length, 0);
  });
}

test('"Report a problem" with nothing waiting sends a manual report once there is something to send', async (env) => {
  const { page } = await signedInPage(env);
  await reportProblem(page);
  const d = dialog(page, 'Report a problem');
  await d.waitFor();
  assert.ok((await d.innerText()).includes("Tell us what went wrong. We'll attach recent app activity"));
  assert.equal(await d.getByText('Panic:').count(), 0, 'no summary box');
  const sendButton = d.getByRole('button', { name: 'Send report' });
  const note = d.getByRole('textbox', { name: 'What were you doing? (optional)' });
  const checkbox = d.getByRole('checkbox', { name: /Include recent app activity/ });
  assert.equal(await sendButton.isEnabled(), true, 'the log alone is something to send');
  await checkbox.uncheck();
  assert.equal(await sendButton.isEnabled(), false, 'nothing to send');
  await note.fill('   ');
  assert.equal(await sendButton.isEnabled(), false, 'a blank note is nothing');
  await note.fill('x'.repeat(2_100));
  assert.equal((await note.inputValue()).length, 2_000, 'the note keeps its first 2,000 characters');
  await note.fill('  The upload froze at 80%  ');
  assert.equal(await sendButton.isEnabled(), true);
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'report-problem');

  await sendButton.click();
  const thanks = dialog(page, 'Thanks — report sent');
  await thanks.waitFor();
  assert.ok((await thanks.innerText()).includes("We'll look into it. If we need more detail, we'll email you."));
  assert.deepEqual(await mockCalls(page, 'crash_report_send'), [{ note: 'The upload froze at 80%', includeLog: false, manual: true }]);
  await thanks.getByRole('button', { name: 'Done' }).click();
  await thanks.waitFor({ state: 'detached' });

  // Opened again, everything starts afresh.
  await reportProblem(page);
  await dialog(page, 'Report a problem').waitFor();
  assert.equal(await note.inputValue(), '');
  assert.equal(await checkbox.isChecked(), true);
  assert.equal((await mockCalls(page, 'crash_report_dismiss')).length, 0, 'a manual dialog never dismisses');
});

test('"Report a problem" over the automatic dialog makes it manual: Cancel dismisses nothing', async (env) => {
  const { page } = await signedInPage(env, { commands: { crash_report_pending: { value: PANIC } } });
  const d = pendingDialog(page);
  await d.getByRole('button', { name: "Don't send" }).waitFor();
  await d.getByRole('textbox').fill('kept note');
  await page.evaluate(() => window.dispatchEvent(new Event('velmora:report-problem')));
  await d.getByRole('button', { name: 'Cancel' }).waitFor();
  assert.equal(await d.getByRole('textbox').inputValue(), 'kept note', 'the note stays');
  assert.ok(await d.getByText('Panic: index out of bounds').isVisible(), 'the waiting items are still shown');
  await d.getByRole('button', { name: 'Cancel' }).click();
  await d.waitFor({ state: 'detached' });
  await page.waitForTimeout(100);
  assert.equal((await mockCalls(page, 'crash_report_dismiss')).length, 0);
  assert.equal((await mockCalls(page, 'crash_report_pending')).length, 2);
});

test('the preview shows the exact report, follows the checkbox and keeps only the newest answer', async (env) => {
  const { page } = await signedInPage(env, { commands: { crash_report_preview: { hold: true } } });
  await reportProblem(page);
  const d = dialog(page, 'Report a problem');
  const toggle = d.getByRole('button', { name: 'See exactly what will be sent' });
  const preview = d.getByTestId('report-preview');
  const previews = () => mockCalls(page, 'crash_report_preview');
  const release = (value, index = 0) => page.evaluate(([v, i]) => window.__mock.release('crash_report_preview', v, i), [value, index]);
  const fail = () => page.evaluate(() => window.__mock.fail('crash_report_preview', 'no'));

  await d.getByRole('textbox').fill(' my note ');
  await toggle.click();
  await waitUntil(async () => (await previews()).length === 1, { message: 'the preview request' });
  assert.deepEqual((await previews())[0], { note: ' my note ', includeLog: true, manual: true }, 'the note goes as typed');
  await release(report('12:00:00Z [app] start version 0.1.12'));
  await preview.waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  assert.equal(
    await preview.textContent(),
    'Velmora 0.1.12 · Debian 12\n\n=== panic: panic-1.txt () ===\nthread main panicked\n\n=== Recent activity ===\n12:00:00Z [app] start version 0.1.12',
  );
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'report-preview');

  // A changed note alone asks for nothing; the checkbox refreshes. Of two refreshes in flight
  // only the newer one counts, whichever answers first.
  await d.getByRole('textbox').fill('another note');
  await d.getByRole('checkbox').uncheck();
  await d.getByRole('checkbox').check();
  await waitUntil(async () => (await previews()).length === 3, { message: 'two refreshes' });
  assert.deepEqual((await previews()).slice(1).map((a) => [a.note, a.includeLog]), [['another note', false], ['another note', true]]);
  await release(report('', []), 1);
  await waitUntil(async () => (await preview.textContent()) === 'Velmora 0.1.12 · Debian 12\n', { message: 'the newer answer' });
  await release(report('older answer'), 0);
  await page.waitForTimeout(200);
  assert.equal(await preview.textContent(), 'Velmora 0.1.12 · Debian 12\n', 'a report without log text ends with a line feed');

  // A failed refresh keeps the old preview silently.
  await d.getByRole('checkbox').uncheck();
  await waitUntil(async () => (await previews()).length === 4, { message: 'a refresh' });
  await fail();
  await page.waitForTimeout(200);
  assert.equal(await preview.textContent(), 'Velmora 0.1.12 · Debian 12\n');
  assert.equal(await d.getByRole('alert').count(), 0);

  // Folding asks for nothing; unfolding asks again, and a failure stays folded.
  await toggle.click();
  assert.equal(await preview.count(), 0);
  assert.equal((await previews()).length, 4);
  await toggle.click();
  await waitUntil(async () => (await previews()).length === 5, { message: 'the second unfold' });
  await fail();
  await d.getByRole('alert').filter({ hasText: "Couldn't build the report." }).waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await preview.count(), 0);
});

test('a send that fails shows the shell\'s sentence and keeps the dialog; after a send closing dismisses nothing', async (env) => {
  const { page } = await signedInPage(env, {
    commands: { crash_report_pending: { value: PANIC }, crash_report_send: { hold: true } },
  });
  const d = pendingDialog(page);
  await d.waitFor();
  await d.getByRole('textbox').fill('It froze');
  const sendButton = d.getByRole('button', { name: 'Send report' });
  const sends = () => mockCalls(page, 'crash_report_send');

  for (const [rejection, shown] of [
    ['Sign in to Velmora to send a report.', 'Sign in to Velmora to send a report.'],
    [{ message: 'not a sentence' }, "The report couldn't be sent. Please try again."],
  ]) {
    const before = (await sends()).length;
    await sendButton.click();
    await waitUntil(async () => (await sends()).length === before + 1, { message: 'the send' });
    assert.equal(await sendButton.isEnabled(), false, 'disabled while sending');
    assert.equal(await d.getByRole('button', { name: "Don't send" }).isEnabled(), false, 'no closing while sending');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Close' }).click();
    assert.equal(await d.count(), 1, 'Escape and the corner button keep it open while sending');
    await page.evaluate((r) => window.__mock.fail('crash_report_send', r), rejection);
    await d.getByRole('alert').filter({ hasText: shown }).waitFor();
    assert.equal(await d.getByRole('textbox').inputValue(), 'It froze');
  }
  await page.waitForTimeout(250); // the buttons fade back in
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'crash-send-failed');

  await sendButton.click();
  await waitUntil(async () => (await sends()).length === 3, { message: 'the third send' });
  assert.equal(await d.getByRole('alert').count(), 0, 'a new send clears the error');
  await page.evaluate(() => window.__mock.release('crash_report_send', null));
  const thanks = dialog(page, 'Thanks — report sent');
  await thanks.waitFor();
  assert.deepEqual((await sends()).at(-1), { note: 'It froze', includeLog: true, manual: false });
  await page.getByRole('button', { name: 'Close' }).click();
  await thanks.waitFor({ state: 'detached' });
  await page.waitForTimeout(100);
  assert.equal((await mockCalls(page, 'crash_report_dismiss')).length, 0);
});

test('a press on the backdrop already on its way when the dialog shows at start leaves it open; a later one closes it', async (env) => {
  const { page } = await signedInPage(env, { commands: { crash_report_pending: { hold: true } } });
  // Someone still clicking at a window that did not answer: a press on the backdrop the moment the dialog shows.
  await page.evaluate(() => {
    new MutationObserver((_, watch) => {
      const backdrop = document.querySelector('[data-testid="modal-backdrop"]');
      if (!backdrop) return;
      watch.disconnect();
      backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
      window.__pressed = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.evaluate((v) => window.__mock.release('crash_report_pending', v), PANIC);
  await pendingDialog(page).waitFor();
  await waitUntil(() => page.evaluate(() => window.__pressed === true), { message: 'the press' });
  await page.waitForTimeout(100);
  assert.ok(await pendingDialog(page).isVisible(), 'the press dismissed the dialog');
  assert.equal((await mockCalls(page, 'crash_report_dismiss')).length, 0);
  await page.waitForTimeout(1100);
  await page.getByTestId('modal-backdrop').click({ position: { x: 5, y: 5 } });
  await pendingDialog(page).waitFor({ state: 'detached' });
  assert.equal((await mockCalls(page, 'crash_report_dismiss')).length, 1);
});
