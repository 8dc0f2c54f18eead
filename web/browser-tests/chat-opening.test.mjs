// Opening a long chat: the first drawing holds only the newest messages, enough to fill the
// view above the composer, and the older ones follow; the chat opens at its end, and every
// message is there to scroll back to.

import assert from 'node:assert/strict';
import { shot, signedInPage, test, waitUntil } from './harness.mjs';
import { readyChat } from './chat-fixtures.mjs';

const ANSWER =
  'A forklift is parked near the door for most of the morning. At 0:12 it reverses out of bay 2 while a ' +
  'person in a high-visibility vest walks behind it; the driver stops, waits and then carries on towards ' +
  'the ramp. Later two people unload pallets by hand and stack them against the wall beside the door, ' +
  'and at 0:48 a van backs up to the second door with its hazard lights on. ';

const question = (seq) => ({ seq, role: 'user', content: { type: 'text', text: `Question ${seq}: what happened at the door?` } });
const answer = (seq) => ({ seq, role: 'assistant', content: { type: 'answer', text: `${ANSWER.repeat(3)}End of answer ${seq}.` } });
const short = (seq) => (seq % 2 ? { seq, role: 'assistant', content: { type: 'answer', text: `Yes, ${seq}.` } } : { seq, role: 'user', content: { type: 'text', text: `And ${seq}?` } });
const range = (from, to, make) => Array.from({ length: to - from }, (_, i) => make(from + i));

const CHATS = [
  // Each answer takes a third of the view: the first drawing must not hold many more.
  { name: 'long answers', messages: range(0, 40, (s) => (s % 2 ? answer(s) : question(s))) },
  // The newest messages are one line each: a few of them leave the view's top empty.
  { name: 'short newest messages', messages: [...range(0, 30, (s) => (s % 2 ? answer(s) : question(s))), ...range(30, 44, short)] },
];

/**
 * Notes what the page drew for the chat when it first showed it, before any later step: at
 * the click that opens it (a chat already loaded), or when its messages first appear.
 */
function watchFirstDrawing() {
  const read = () => {
    const main = document.querySelector('main');
    const block = main?.querySelector('.space-y-6');
    if (!block) return false;
    const top = main.getBoundingClientRect().top;
    const items = [...block.children];
    window.__firstDrawing = {
      drawn: items.length,
      above: items.filter((e) => e.getBoundingClientRect().bottom <= top).length,
      filled: block.getBoundingClientRect().top <= top,
    };
    return true;
  };
  window.__firstDrawing = null;
  const watch = new MutationObserver(() => {
    if (read()) {
      watch.disconnect();
      window.removeEventListener('click', onClick);
    }
  });
  // After the page's own handling of the click: what it drew then is what the first frame shows.
  const onClick = () => {
    if (read()) watch.disconnect();
  };
  watch.observe(document.querySelector('main'), { childList: true, subtree: true });
  window.addEventListener('click', onClick, { once: true });
}

for (const chat of CHATS) {
  test(`a long chat opens at its end with the view filled, the older messages after (${chat.name})`, async (env) => {
    const { page } = await signedInPage(env, readyChat({}, chat.messages));
    // The app's web view keeps no scroll anchor: older messages going in above must not rely on one.
    await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
    const main = page.getByRole('main');
    const newest = chat.messages.at(-1);
    const text = (m) => m.content.text.slice(-12);
    for (const round of ['loaded from the service', 'opened again']) {
      await page.evaluate(watchFirstDrawing);
      await page.getByRole('link', { name: 'Loading dock, Monday' }).click();
      const first = await waitUntil(() => page.evaluate(() => window.__firstDrawing), { message: 'the first drawing' });
      assert.ok(first.filled, `${round}: the first drawing leaves the view's top empty: ${JSON.stringify(first)}`);
      assert.ok(first.drawn < chat.messages.length, `${round}: every message was drawn at once`);
      assert.ok(first.above <= 4, `${round}: ${first.above} messages drawn wholly above the view at first`);

      await waitUntil(() => main.evaluate((m, n) => m.querySelector('.space-y-6').children.length === n, chat.messages.length), {
        message: 'every message drawn',
      });
      const end = await main.evaluate((m) => Math.round(m.scrollHeight - m.scrollTop - m.clientHeight));
      assert.ok(end <= 1, `${round}: the view stops ${end} px short of the end`);
      await page.getByText(text(newest)).waitFor();
      assert.ok(await page.getByText(text(newest)).isVisible());
      if (round === 'opened again') await shot(page, `chat-opened-at-end-${chat.name.replaceAll(' ', '-')}`);

      await main.evaluate((m) => m.scrollTo({ top: 0 }));
      const oldest = page.getByText(chat.messages[0].content.text);
      await oldest.waitFor();
      const box = await oldest.boundingBox();
      const view = await main.boundingBox();
      assert.ok(box && box.y >= view.y && box.y + box.height <= view.y + view.height, `${round}: the oldest message is out of sight at the top`);

      await page.getByRole('link', { name: 'New chat' }).click();
      await page.getByRole('link', { name: 'Loading dock, Monday' }).waitFor();
      await main.locator('.space-y-6').waitFor({ state: 'detached' });
    }
  });
}

/**
 * Scrolls the conversation up by one view as soon as the first drawing has filled it, while
 * older messages are still to come, and notes the message then at the view's top and where it
 * stood.
 */
function scrollUpWhileDrawing(total) {
  window.__readerPlace = null;
  const watch = new MutationObserver(() => {
    const main = document.querySelector('main');
    const block = main?.querySelector('.space-y-6');
    if (!block || block.getBoundingClientRect().top > main.getBoundingClientRect().top) return;
    watch.disconnect();
    if (block.children.length >= total) {
      window.__readerPlace = { late: true };
      return;
    }
    main.scrollBy(0, -main.clientHeight);
    const top = main.getBoundingClientRect().top;
    const message = [...block.children].find((e) => e.getBoundingClientRect().bottom > top);
    window.__readerPlace = { message, top: message.getBoundingClientRect().top, drawn: block.children.length };
  });
  watch.observe(document.querySelector('main'), { childList: true, subtree: true });
}

test('a reader who scrolls up while a long chat draws stays where they scrolled', async (env) => {
  const messages = range(0, 300, (s) => (s % 2 ? answer(s) : question(s)));
  const { page } = await signedInPage(env, readyChat({}, messages));
  await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
  const main = page.getByRole('main');
  await page.evaluate(scrollUpWhileDrawing, messages.length);
  await page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  const place = await waitUntil(() => page.evaluate(() => window.__readerPlace && { ...window.__readerPlace, message: undefined }), {
    message: 'the scroll while drawing',
  });
  assert.ok(!place.late, 'every message was drawn before the reader could scroll');
  await waitUntil(() => main.evaluate((m, n) => m.querySelector('.space-y-6').children.length === n, messages.length), {
    message: 'every message drawn',
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const after = await page.evaluate(() => {
    const main = document.querySelector('main');
    return {
      moved: Math.round(window.__readerPlace.message.getBoundingClientRect().top - window.__readerPlace.top),
      fromEnd: Math.round(main.scrollHeight - main.scrollTop - main.clientHeight),
    };
  });
  assert.ok(after.fromEnd > 100, `the view went back to the end (${after.fromEnd} px from it)`);
  // Scroll positions round to whole pixels.
  assert.ok(Math.abs(after.moved) <= 1, `the message at the top of the view moved ${after.moved} px`);
});
