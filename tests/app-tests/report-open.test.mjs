// Opening a long report for the first time, in the real app. Its sections take longer to parse
// than the opening's first steps have, the first of them with the renderer's code not compiled
// yet; the chat that shows the report's card parses it while it is read, so opening it parses
// nothing. The page makes each section's parse a User Timing measure, which the test counts.
import { assertEqual, freshHome, run, seedSession, startApp, startStandin, waitFor } from './lib/harness.mjs';
import { reportOf } from './lib/long_report.mjs';

const PARSE_MEASURE = 'report section parsed';

// 50 KB of Markdown: headings, marks, links, lists and tables, as a long report holds.
const REPORT = reportOf(50000, 'Last line of the report.');
// A section starts at each heading.
const SECTIONS = REPORT.split('\n').filter((line) => line.startsWith('#')).length;

const parsed = (app) => app.exec('return performance.getEntriesByName(arguments[0]).length', PARSE_MEASURE);

await run([
  ['a long report in a chat is parsed while the chat is read, and its first opening parses none of it', async () => {
    const standin = await startStandin();
    const home = freshHome();
    await seedSession(home, standin);
    const token = await standin.token();
    const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Loading bay mornings' }, token)).json.chat.id;
    const messages = [
      { seq: 1, role: 'user', content: { type: 'text', text: 'Make a report of the mornings' } },
      { seq: 2, role: 'assistant', content: { type: 'report', videoId: 'vid_bay', title: 'Bay mornings', content: REPORT } },
    ];
    assertEqual((await standin.call('PUT', `/api/dashboard-chats/${chat}/messages`, { messages }, token)).status, 200, 'the chat stored');
    const app = await startApp({ home });
    try {
      await waitFor('the chat listed', () => app.exec('return !!document.querySelector(arguments[0])', `li[data-chat-id="${chat}"] a`), 30000);
      await app.clickElement(`li[data-chat-id="${chat}"] a`);
      await waitFor('the report\'s card', async () => (await app.bodyText()).includes('Open the full report'), 30000);
      await waitFor('every section parsed', async () => (await parsed(app)) >= SECTIONS, 60000);
      const before = await parsed(app);

      await app.clickButton('Open the full report');
      await waitFor('the whole report', () => app.exec(`return document.querySelector('#sheet-report')?.textContent.includes('Last line of the report.') ?? false`), 30000);
      assertEqual(await parsed(app), before, 'sections parsed by the opening');
      assertEqual(await app.exec(`return document.querySelectorAll('#sheet-report table').length`), SECTIONS - 1, 'the report\'s tables');
    } finally {
      await app.close();
      await standin.stop();
    }
  }],
]);
