import { freshHome, startApp, startStandin, waitFor } from '../../tests/app-tests/lib/harness.mjs';
import { appBinary, median, round, runs, signIn, sleep } from '../lib/common.mjs';
import { reportOf } from '../../tests/app-tests/lib/long_report.mjs';

// Big lists, in the signed-in app under WebDriver: navigation (Alerts, then back home) with 300
// (the longlist row: 3,000) chats against 4, each round a reload of the page with the other
// count, to the first and the second frame after the click; and, with a 10 ms
// timer running in the page (WebKit reports no long tasks), the longest gap between its ticks
// while a chat of 40 messages opens and then its report (6.6 KB of Markdown), and while a chat
// with a report of 50 KB opens and then that report, the first time on a fresh page and again.
const REPORT = reportOf(6400, 'Last line of the report.');
const LONG_REPORT = reportOf(50000, 'Last line of the long report.');

function longChat() {
  const messages = [];
  const sentence = 'The forklift crosses the yard while a van waits by the second door, and two people carry boxes inside. ';
  for (let seq = 1; seq <= 39; seq++) {
    messages.push(seq % 2
      ? { seq, role: 'user', content: { type: 'text', text: `Question ${seq}: what happened near the loading bay around 07:${10 + (seq % 50)}?` } }
      : { seq, role: 'assistant', content: { type: 'answer', text: sentence.repeat(3 + (seq % 4)) + `End of answer ${seq}.` } });
  }
  messages.push({ seq: 40, role: 'assistant', content: { type: 'report', videoId: 'vid_bench', title: 'Bench report', content: REPORT } });
  return messages;
}

const pageProbe = `
  if (!window.__probe) {
    window.__probe = { last: performance.now(), worst: 0 };
    const tick = () => { const now = performance.now(); const p = window.__probe;
      p.worst = Math.max(p.worst, now - p.last); p.last = now; setTimeout(tick, 10); };
    setTimeout(tick, 10);
  }`;
// Clicks the sidebar's link with the given text; answers the times to the first and the second
// frame after it.
const navigateOnce = `const done = arguments[arguments.length - 1];
  const link = [...document.querySelectorAll('nav[aria-label="Sidebar"] a')].find((a) => a.textContent.trim() === arguments[0]);
  if (!link) return done('no link ' + arguments[0]);
  const t = performance.now();
  link.click();
  requestAnimationFrame(() => setTimeout(() => {
    const first = performance.now() - t;
    requestAnimationFrame(() => setTimeout(() => done([first, performance.now() - t]), 0));
  }, 0));`;
// Clicks `selector`, waits until `until` is in the main area's text (or the report's), then
// another 400 ms; answers the longest gap of the 10 ms timer minus its 10 ms.
const openAndProbe = `const done = arguments[arguments.length - 1];
  ${pageProbe}
  const [selector, until] = arguments;
  const target = [...document.querySelectorAll(selector.css)].find((e) => !selector.text || e.textContent.includes(selector.text));
  if (!target) return done('nothing matches ' + JSON.stringify(selector));
  window.__probe.worst = 0; window.__probe.last = performance.now();
  target.click();
  const t = performance.now();
  const wait = () => {
    if (document.body.textContent.includes(until)) return setTimeout(() => done(Math.max(0, window.__probe.worst - 10)), 400);
    if (performance.now() - t > 10000) return done('never saw ' + until);
    setTimeout(wait, 20);
  };
  wait();`;

// Runs `call` for each of `items`, `width` at a time; answers the results in order.
async function inBatches(items, call, width = 50) {
  const out = [];
  for (let i = 0; i < items.length; i += width) out.push(...(await Promise.all(items.slice(i, i + width).map(call))));
  return out;
}

export async function listsRow(results, manyCount = 300, key = 'lists') {
  const standin = await startStandin();
  const home = freshHome();
  let session;
  try {
    const token = await standin.token();
    signIn(home, token);
    const make = async (title) => (await standin.call('POST', '/api/dashboard-chats', { title }, token)).json.chat.id;
    const few = [];
    for (let i = 1; i <= 2; i++) few.push(await make(`Site ${i} walkthrough`));
    const bigReport = await make('Loading bay, the whole month');
    const bigMessages = [
      { seq: 1, role: 'user', content: { type: 'text', text: 'Make a report of the whole month' } },
      { seq: 2, role: 'assistant', content: { type: 'report', videoId: 'vid_bench', title: 'Month report', content: LONG_REPORT } },
    ];
    await standin.call('PUT', `/api/dashboard-chats/${bigReport}/messages`, { messages: bigMessages }, token);
    const long = await make('Loading bay mornings');
    const messages = longChat();
    await standin.call('PUT', `/api/dashboard-chats/${long}/messages`, { messages }, token);
    let extra = [];
    const setCount = async (n) => {
      if (n > 4 && !extra.length) {
        extra = await inBatches(Array.from({ length: n - 4 }, (_, i) => `Older chat ${i + 1}`), make);
        // The long chat and the long report's newest again, so they are among the rows drawn at
        // the top of the list.
        await standin.call('PUT', `/api/dashboard-chats/${bigReport}/messages`, { messages: bigMessages.slice(-1) }, token);
        await standin.call('PUT', `/api/dashboard-chats/${long}/messages`, { messages: messages.slice(-1) }, token);
      }
      if (n === 4) {
        await inBatches(extra, (id) => standin.call('DELETE', `/api/dashboard-chats/${id}`, undefined, token));
        extra = [];
      }
      // The list comes with the account: a fresh page reads it. The sidebar draws only the rows in
      // view, each telling the list's length (a build that draws every row tells none).
      await session.exec('location.reload()');
      await waitFor(`${n} chats listed`, () => session.exec(`const rows = document.querySelectorAll('ul[aria-label="Chats"] > li');
        return Number(rows[0]?.getAttribute('aria-setsize') ?? rows.length);`).then((c) => c === n).catch(() => false), 30000);
      await sleep(1500);
    };
    session = await startApp({ home, binary: appBinary });
    await waitFor('the signed-in page', async () => (await session.bodyText().catch(() => '')).includes('demo@velmora.localhost'), 30000);
    const seen = { few: [], many: [], fewSecond: [], manySecond: [], chat: [], report: [], chatFew: [], chatMany: [], longFirst: [], longAgain: [] };
    const exec = async (script, ...args) => {
      const out = await session.execAsync(script, ...args);
      if (typeof out === 'string') throw new Error(out);
      return out;
    };
    for (let r = 0; r < runs; r++) {
      for (const [size, n] of r % 2 ? [['many', manyCount], ['few', 4]] : [['few', 4], ['many', manyCount]]) {
        await setCount(n);
        const times = [];
        const second = [];
        for (let i = 0; i < 6; i++) {
          times.push((await exec(navigateOnce, 'Alerts'))[0]);
          await sleep(250);
          const [first, next] = await exec(navigateOnce, 'New chat');
          times.push(first);
          second.push(next);
          await sleep(250);
        }
        seen[size].push(median(times.slice(2)));
        seen[`${size}Second`].push(median(second.slice(1)));
        // The long chat and its report, from home, three times (the first with the page fresh).
        for (let i = 0; i < 3; i++) {
          seen.chat.push(await exec(openAndProbe, { css: `li[data-chat-id="${long}"] a` }, 'End of answer 38.'));
          seen[size === 'many' ? 'chatMany' : 'chatFew'].push(seen.chat.at(-1));
          seen.report.push(await exec(openAndProbe, { css: 'main button', text: 'Open the full report' }, 'Last line of the report.'));
          await exec(navigateOnce, 'New chat');
          await sleep(500);
        }
        // The 50 KB report: its chat and then the report, on a fresh page and once more.
        await session.exec('location.reload()');
        await waitFor('the long report\'s chat', () => session.exec(`return !!document.querySelector('li[data-chat-id="${bigReport}"] a')`).catch(() => false), 30000);
        await sleep(1500);
        for (const key of ['longFirst', 'longAgain']) {
          await exec(openAndProbe, { css: `li[data-chat-id="${bigReport}"] a` }, 'Open the full report');
          seen[key].push(await exec(openAndProbe, { css: 'main button', text: 'Open the full report' }, 'Last line of the long report.'));
          await exec(navigateOnce, 'New chat');
          await sleep(500);
        }
      }
    }
    const summary = (list) => ({ median: round(median(list), 1), runs: list.map((x) => round(x, 1)) });
    const pauses = (list) => ({ ...summary(list), worst: round(Math.max(...list), 1), over50: list.filter((x) => x > 50).length });
    const many = summary(seen.many);
    const fewS = summary(seen.few);
    results.rows[key] = {
      count: manyCount,
      many,
      few: fewS,
      ratio: round(many.median / fewS.median),
      manySecond: summary(seen.manySecond),
      fewSecond: summary(seen.fewSecond),
      chatMany: pauses(seen.chatMany),
      chatFew: pauses(seen.chatFew),
      messages: messages.length,
      reportKiB: round(Buffer.byteLength(REPORT) / 1000, 1),
      chat: pauses(seen.chat),
      report: pauses(seen.report),
      longReportKiB: round(Buffer.byteLength(LONG_REPORT) / 1000, 1),
      longFirst: pauses(seen.longFirst),
      longAgain: pauses(seen.longAgain),
    };
  } finally {
    await session?.close();
    home.cleanup();
    await standin.stop();
  }
}
