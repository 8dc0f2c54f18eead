// Where the time of a long report's first opening goes, in the real app: builds side by side,
// taking turns, each round on a freshly loaded page. Not a CTest entry (scripts/report-frames).
//
//   node report-frames.mjs [--rounds N] [--wait-parsed] [--again] NAME=BINARY[@SCRIPT][%VAR:VALUE,...] ...
//
// Each NAME is an app of its own (its own home, the same stand-in account); SCRIPT is page script
// run after each load (to try a change without a build), VAR:VALUE are set in the app's
// environment. A round: the page loaded again, 1.5 s, the chat with a 50 KB report opened, 400 ms
// after its card shows (--wait-parsed: once the page has parsed every section ahead) the report.
// Each opening answers the longest gap of a 10 ms timer in the page less its 10 ms (the longest
// task), the frames in its first 700 ms whose rendering took over 12 ms (from the frame's start
// to the next timer tick), the sections parsed at the click, and the web process's CPU time (all
// its threads) over the opening and over its first 400 ms. --again opens the report once more on
// the same page. Ends with medians per build.
import { readFileSync } from 'node:fs';
import { appPids, descendants, freshHome, seedSession, sleep, startApp, startStandin, waitFor } from './lib/harness.mjs';
import { reportOf } from './lib/long_report.mjs';

const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const rounds = Number(args[args.indexOf('--rounds') + 1] || 8);
const builds = args.filter((a) => a.includes('='));

const PARSE_MEASURE = 'report section parsed';
const LAST = 'Last line of the long report.';
// The benchmark's 50 KB report.
const REPORT = reportOf(50000, LAST);
const SECTIONS = REPORT.split('\n').filter((line) => line.startsWith('#')).length;

const probe = `const done = arguments[arguments.length - 1];
  const [measure, last] = arguments;
  const ticks = [], frames = [];
  let on = true;
  const tick = () => { ticks.push(performance.now()); if (on) setTimeout(tick, 10); };
  const frame = () => { frames.push(performance.now()); if (on) requestAnimationFrame(frame); };
  setTimeout(tick, 10);
  requestAnimationFrame(frame);
  setTimeout(() => {
    const button = [...document.querySelectorAll('main button')].find((e) => e.textContent.includes('Open the full report'));
    if (!button) return done('no report card');
    const parsed = performance.getEntriesByName(measure).length;
    const t0 = performance.now();
    button.click();
    const wait = () => {
      if (performance.now() - t0 > 20000) return done('never saw the whole report');
      if (!document.querySelector('#sheet-report')?.textContent.includes(last)) return setTimeout(wait, 20);
      setTimeout(() => {
        on = false;
        let longest = 0;
        for (let i = 1; i < ticks.length; i++) if (ticks[i - 1] > t0 - 10) longest = Math.max(longest, ticks[i] - ticks[i - 1] - 10);
        const slow = frames.filter((f) => f > t0 && f < t0 + 700).map((f) => [Math.round(f - t0), Math.round((ticks.find((t) => t > f) ?? f) - f)]).filter(([, d]) => d > 12);
        done({ longest: Math.round(longest), slow, parsedAtClick: parsed });
      }, 400);
    };
    wait();
  }, 50);`;

// CPU time (ms) of the web process of `app`, every thread.
function webCpu(app, binary) {
  const pid = descendants(appPids(app.home, binary)[0], 'WebKitWebProcess')[0];
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) * 10;
}

async function openReport(b) {
  const samples = [];
  const start = performance.now();
  const timer = setInterval(() => samples.push([performance.now() - start, webCpu(b.app, b.binary)]), 20);
  const c0 = webCpu(b.app, b.binary);
  const out = await b.app.execAsync(probe, PARSE_MEASURE, LAST);
  clearInterval(timer);
  if (typeof out === 'string') throw new Error(out);
  // The click comes about 50 ms after the script starts.
  const at = (ms) => (samples.find(([t]) => t >= ms) ?? samples.at(-1) ?? [0, c0])[1];
  return { ...out, cpu: webCpu(b.app, b.binary) - c0, cpu400: at(480) - at(80) };
}

const openChat = (b) => b.app.exec(`document.querySelector('li[data-chat-id="${b.chat}"] a').click()`);
const newChat = (b) => b.app.exec(`[...document.querySelectorAll('nav[aria-label="Sidebar"] a')].find((a) => a.textContent.trim() === 'New chat')?.click()`);
const cardShown = (b) => waitFor('the report\'s card', async () => (await b.app.bodyText()).includes('Open the full report'), 30000);

const standin = await startStandin();
const all = [];
try {
  const token = await standin.token();
  const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Loading bay, the whole month' }, token)).json.chat.id;
  const messages = [
    { seq: 1, role: 'user', content: { type: 'text', text: 'Make a report of the whole month' } },
    { seq: 2, role: 'assistant', content: { type: 'report', videoId: 'vid_frames', title: 'Month report', content: REPORT } },
  ];
  await standin.call('PUT', `/api/dashboard-chats/${chat}/messages`, { messages }, token);
  for (const spec of builds) {
    const [name, rest] = [spec.slice(0, spec.indexOf('=')), spec.slice(spec.indexOf('=') + 1)];
    const [withScript, vars = ''] = rest.split('%');
    const [binary, script] = withScript.split('@');
    const home = freshHome();
    for (const kv of vars.split(',').filter(Boolean)) home.env[kv.slice(0, kv.indexOf(':'))] = kv.slice(kv.indexOf(':') + 1);
    await seedSession(home, standin);
    const app = await startApp({ home, binary });
    all.push({ name, binary, app, chat, script: script ? readFileSync(script, 'utf8') : null, first: [], again: [] });
  }
  for (let r = 0; r < rounds; r++) {
    for (const b of r % 2 ? [...all].reverse() : all) {
      await b.app.exec('location.reload()');
      await waitFor('the chat listed', () => b.app.exec(`return !!document.querySelector('li[data-chat-id="${chat}"] a')`).catch(() => false), 30000);
      if (b.script) await b.app.exec(b.script);
      await sleep(1500);
      await openChat(b);
      await cardShown(b);
      await sleep(400);
      if (flag('--wait-parsed')) await waitFor('every section parsed', async () => (await b.app.exec('return performance.getEntriesByName(arguments[0]).length', PARSE_MEASURE)) >= SECTIONS, 60000);
      b.first.push(await openReport(b));
      console.log(r, b.name, 'first', JSON.stringify(b.first.at(-1)));
      if (flag('--again')) {
        await newChat(b);
        await sleep(500);
        await openChat(b);
        await cardShown(b);
        await sleep(400);
        b.again.push(await openReport(b));
        console.log(r, b.name, 'again', JSON.stringify(b.again.at(-1)));
      }
      await newChat(b);
      await sleep(300);
    }
  }
  const median = (list) => {
    const s = [...list].sort((x, y) => x - y);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  for (const b of all) {
    for (const kind of ['first', 'again']) {
      const list = b[kind];
      if (!list.length) continue;
      const longest = list.map((o) => o.longest);
      console.log(`${b.name} ${kind}: longest task median ${median(longest)} ms (${Math.min(...longest)} to ${Math.max(...longest)}, ${longest.filter((x) => x > 50).length} of ${list.length} over 50);`,
        `web process CPU per opening median ${median(list.map((o) => o.cpu))} ms, in its first 400 ms ${median(list.map((o) => o.cpu400))} ms;`,
        `sections parsed at the click ${list.map((o) => o.parsedAtClick).join(' ')}`);
    }
  }
} finally {
  for (const b of all) await b.app.close().catch(() => {});
  await standin.stop();
}
