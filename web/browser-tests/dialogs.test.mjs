// Dialogs: stacking, and the focus on the way in and out.

import assert from 'node:assert/strict';
import { apiCalls, shot, signedInPage, test } from './harness.mjs';

test('Escape closes only the newest of two stacked modals', async (env) => {
  const { page } = await signedInPage(env);
  await page.getByRole('button', { name: 'Add balance' }).click();
  const topUp = page.getByRole('dialog', { name: 'Add balance' });
  await topUp.waitFor();
  // A second modal on top: the delete confirmation, reached around the first's backdrop.
  await page.evaluate(() => document.querySelector('li[data-chat-id="c1"] button[aria-label^="Options for"]').click());
  await page.evaluate(() => [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.includes('Delete')).click());
  const confirm = page.getByRole('dialog', { name: 'Delete this chat?' });
  await confirm.waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'stacked-modals');

  // Focus outside both: the page-wide handler closes only the newest.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  assert.equal(await topUp.count(), 1);

  // Focus inside: the dialog handles Escape itself, once.
  await page.getByRole('textbox').first().focus();
  await page.keyboard.press('Escape');
  await topUp.waitFor({ state: 'detached' });
  assert.equal((await apiCalls(page, 'DELETE')).length, 0);
});

test('a dialog takes the focus, and gives it back to the button that opened it when it closes', async (env) => {
  const { page } = await signedInPage(env);
  const opener = page.getByRole('button', { name: 'Add balance' });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Add balance' });
  await dialog.waitFor();
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true, 'focus moved into the dialog');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((b) => b === document.activeElement), true, 'focus back on the opener');
});
