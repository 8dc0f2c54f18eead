// The memory the web process keeps over rounds of the video panel (not run by CI; see
// scripts/panel-memory):
//   node tests/app-tests/panel-memory.mjs <app binary> [--rounds N] [--idle S] [--busy]
// Each round opens the panel of a 60 s streamed video at a moment, clicks its moment rows and
// closes it again (the rounds of stress-seeks.mjs, on a calm machine unless --busy). Prints the
// web content process's resident (RSS) and proportional (PSS) memory from /proc when the chat
// first shows, every 10 rounds, and after S seconds idle with the panel closed (60 by default),
// with the app's own process beside it and what the page still holds of the panels' players.
// Ends with the RSS and PSS at the start, after the rounds and after the idle time, and their growth.
import { readFileSync } from 'node:fs';
import { sleep } from './lib/harness.mjs';
import { stressSeeks } from './lib/seek_stress.mjs';
import { residentMb } from './lib/stress_process.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const rounds = Number(option('rounds', 100));
const idleSec = Number(option('idle', 60));

// A line of a process's memory summary in MB (null once it is gone): `Pss`, its proportional
// share, or `Anonymous`, the memory of its own that no file backs (its heaps).
function rollupMb(pid, line) {
  try {
    const kb = new RegExp(`^${line}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return kb ? Math.round(Number(kb[1]) / 102.4) / 10 : null;
  } catch {
    return null;
  }
}
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

// Every media element the page makes from now on, held weakly, and the blob addresses it has
// not revoked: what a closed panel still holds is counted in the page.
const trackPage = `if (!window.__held) {
  const media = [];
  const blobs = new Set();
  const create = Document.prototype.createElement;
  Document.prototype.createElement = function (name, ...rest) {
    const element = create.call(this, name, ...rest);
    if (element instanceof HTMLMediaElement) media.push(new WeakRef(element));
    return element;
  };
  const make = URL.createObjectURL;
  URL.createObjectURL = (object) => {
    const url = make(object);
    blobs.add(url);
    return url;
  };
  const revoke = URL.revokeObjectURL;
  URL.revokeObjectURL = (url) => {
    blobs.delete(url);
    revoke(url);
  };
  window.__held = () => {
    const alive = media.map((r) => r.deref()).filter(Boolean);
    return {
      mediaAlive: alive.length,
      mediaOffPage: alive.filter((m) => !m.isConnected).length,
      mediaWithSource: alive.filter((m) => !m.isConnected && (m.getAttribute('src') || m.srcObject)).length,
      blobs: blobs.size,
    };
  };
}`;

const figures = [];
let appPid = null;
let firstWebPid = null;
const sample = async (what, { webPid, exec }) => {
  // A frozen page makes the run start the app again: its new web process starts from scratch.
  if (webPid !== firstWebPid) what += ' (a new web process: not comparable with the start)';
  const held = await exec('return window.__held?.() ?? null').catch(() => null);
  const figure = { what, rss: residentMb(webPid), pss: rollupMb(webPid, 'Pss'), anon: rollupMb(webPid, 'Anonymous'),
    appRss: residentMb(appPid), held };
  figures.push(figure);
  console.log(`${new Date().toISOString().slice(11, 19)} ${what}: web process RSS ${figure.rss} MB, PSS ${figure.pss} MB, anonymous ${figure.anon} MB; ` +
    `app RSS ${figure.appRss} MB; page holds ${JSON.stringify(held)}`);
};

let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => (stopping = true));
const result = await stressSeeks({
  rounds,
  busy: process.argv.includes('--busy'),
  stop: () => stopping,
  traces: '/tmp/velmora-panel-memory',
  log: (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`),
  watch: {
    started: async (web) => {
      firstWebPid = web.webPid;
      appPid = parentOf(web.webPid);
      await web.exec(trackPage);
      await sleep(5000);
      await sample('start', web);
    },
    round: async (web) => {
      if (web.n % 10 === 0) await sample(`after round ${web.n}`, web);
    },
    ended: async (web) => {
      await sample('after the rounds', web);
      await sleep(idleSec * 1000);
      await sample(`after ${idleSec} s idle`, web);
    },
  },
});
const [start] = figures;
const rounded = figures.find((f) => f.what === 'after the rounds');
const idle = figures.at(-1);
if (idle?.what.includes('new web process')) console.log('the web process was replaced during the run: its growth is not measured');
console.log(JSON.stringify({ ...result, figures }));
console.log(`rounds ${result.rounds}, freezes ${result.freezes}, restarts ${result.restarts}`);
const growth = (key) => Math.round((idle?.[key] - start?.[key]) * 10) / 10;
console.log(`RSS: start ${start?.rss} MB, after rounds ${rounded?.rss} MB, after idle ${idle?.rss} MB; growth ${growth('rss')} MB`);
console.log(`PSS: start ${start?.pss} MB, after rounds ${rounded?.pss} MB, after idle ${idle?.pss} MB; growth ${growth('pss')} MB`);
process.exit(result.freezes || result.restarts ? 1 : 0);
