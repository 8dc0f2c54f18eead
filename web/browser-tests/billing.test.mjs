// The top-up dialog.

import assert from 'node:assert/strict';
import { apiCalls, mockCalls, shot, signedInPage, test } from './harness.mjs';

test('top-up dialog: amounts, the range rule and checkout', async (env) => {
  const { page } = await signedInPage(env, {
    api: { 'POST /api/stripe/checkout': { value: { status: 200, body: { url: 'https://checkout.test/s/1' } } } },
  });
  await page.getByRole('button', { name: 'Add balance' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add balance' });
  await dialog.getByText('Balance pays for video indexing and AI search. It never expires.').waitFor();
  await dialog.getByText('18 of 30 min').waitFor();
  await dialog.getByText('About 1,149 minutes of video indexing.').waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'top-up');

  const field = dialog.getByPlaceholder('e.g. 25');
  await field.pressSequentially('12a.5');
  assert.equal(await field.inputValue(), '12.5');
  await field.fill('9');
  await dialog.getByText('Enter an amount from $10 to $5,000.').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Continue to payment' }).isDisabled(), true);
  await field.fill('43.5');
  await dialog.getByText('About 1,000 minutes of video indexing.').waitFor();
  await dialog.getByRole('button', { name: 'Continue to payment · $43.50' }).click();
  await dialog.getByText('Checkout opened in your browser. Your balance updates here once payment is done.').waitFor();
  const checkout = await apiCalls(page, 'POST', '/api/stripe/checkout');
  assert.deepEqual(JSON.parse(checkout[0].body), { amountUsd: 43.5, returnPath: '/dashboard' });
  assert.deepEqual((await mockCalls(page, 'open_external')).at(-1), { url: 'https://checkout.test/s/1' });
});
