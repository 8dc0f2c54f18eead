// The table of a run's results: printed, and written into docs/benchmarks.md.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './common.mjs';

const fmt = (x, digits = 1) => (x === null || x === undefined || Number.isNaN(x) ? '–' : Number(x).toFixed(digits));
const ratioText = (x, digits = 2) => (x === null || x === undefined ? '–' : Number(x).toFixed(digits));

export function tableRows(results) {
  const r = results.rows;
  const out = [];
  if (r.launch) {
    out.push(['launch → first frame with content on the X screen, warm (ms)', fmt(r.launch.app.median, 0), fmt(r.launch.bare.median, 0), ratioText(r.launch.ratio), '≤ 1.10']);
    out.push([`process-tree PSS idle 5 s after load (MiB; other web processes running: ${r.launch.otherWebProcesses})`, fmt(r.launch.app.pssMiB), fmt(r.launch.bare.pssMiB), ratioText(r.launch.pssRatio), 'floor 1.11 (script never started)']);
    out.push(['  of it the web process (MiB)', fmt(r.launch.app.webMiB), fmt(r.launch.bare.webMiB), ratioText(r.launch.app.webMiB / r.launch.bare.webMiB), '']);
  }
  if (r.body) {
    out.push(['20 MB raw body page → native (ms)', fmt(r.body.app.median, 0), fmt(r.body.bare.median, 0), ratioText(r.body.ratio), '≤ 1.00']);
    out.push(['  from its arrival in the program to the answer (ms)', fmt(r.body.app.nativeMs), fmt(r.body.bare.nativeMs), ratioText(r.body.app.nativeMs / r.body.bare.nativeMs), '']);
    out.push(['  main-thread CPU per 20 MB body (ms)', fmt(r.body.app.mainThreadMs), fmt(r.body.bare.mainThreadMs), ratioText(r.body.app.mainThreadMs / r.body.bare.mainThreadMs), '']);
    out.push(['  longest main-loop stall during the body (ms)', fmt(r.body.app.stallMs), fmt(r.body.bare.stallMs), '', '']);
  }
  if (r.small) {
    out.push(['small command p50 / p99, stamped natively (ms)', `${fmt(r.small.app.p50, 3)} / ${fmt(r.small.app.p99, 3)}`,
      `${fmt(r.small.bare.p50, 3)} / ${fmt(r.small.bare.p99, 3)}`, `${ratioText(r.small.p50Ratio)} / ${ratioText(r.small.p99Ratio)}`, '']);
  }
  if (r.garbage) {
    out.push(['web-process growth per 10,000 small commands, until a full collection (bytes per call)', fmt(r.garbage.app.median, 0), fmt(r.garbage.bare.median, 0), ratioText(r.garbage.ratio), '≤ 1.00']);
  }
  if (r.api) {
    out.push(['`api` relay / direct libcurl, new connection each (ms per call)', fmt(r.api.relay.median, 2), fmt(r.api.direct.median, 2), ratioText(r.api.ratio), 'floor: direct + the channel\'s round trip']);
    out.push(['  of the relay\'s time, from the call\'s arrival in the program to its answer (ms)', fmt(r.api.relay.nativeMedian, 2), '', '', '']);
    out.push(['  CPU per call: the app\'s own process / the direct process (ms)', fmt(r.api.relay.cpuMs, 2), fmt(r.api.direct.cpuMs, 2), ratioText(r.api.relay.cpuMs / r.api.direct.cpuMs), '']);
    out.push(['  CPU per call of the app\'s web process (ms)', fmt(r.api.relay.webCpuMs, 2), '', '', '']);
    out.push(['  connections that resumed a TLS session', fmt(r.api.relay.resumed, 2), fmt(r.api.direct.resumed, 2), '', '']);
  }
  for (const l of [r.lists, r.longlist]) {
    if (!l) continue;
    const count = (l.count ?? 300).toLocaleString('en');
    out.push([`navigation → chat list painted, ${count} chats / 4 chats (ms)`, fmt(l.many.median), fmt(l.few.median), ratioText(l.ratio), '≤ 1.20']);
    if (l.manySecond) {
      out.push([`  "New chat" → the second frame, ${count} chats / 4 chats (ms)`, fmt(l.manySecond.median), fmt(l.fewSecond.median),
        ratioText(l.manySecond.median / l.fewSecond.median), '≤ 1.20']);
    }
    out.push([`opening a ${l.messages}-message chat: longest task on the page's thread, median / worst (ms; clicks over 50 ms)`,
      `${fmt(l.chat.median, 0)} / ${fmt(l.chat.worst, 0)} (${l.chat.over50} of ${l.chat.runs.length})`, '', '', '≤ 50']);
    if (l.chatMany) {
      out.push([`  the same with ${count} chats / with 4 chats: median / worst (ms)`, `${fmt(l.chatMany.median, 0)} / ${fmt(l.chatMany.worst, 0)}`,
        `${fmt(l.chatFew.median, 0)} / ${fmt(l.chatFew.worst, 0)}`, ratioText(l.chatMany.median / l.chatFew.median), '≤ 50']);
    }
    out.push([`opening a ${fmt(l.reportKiB)} KB report: longest task, median / worst (ms; clicks over 50 ms)`,
      `${fmt(l.report.median, 0)} / ${fmt(l.report.worst, 0)} (${l.report.over50} of ${l.report.runs.length})`, '', '', '≤ 50']);
    if (l.longFirst) {
      out.push([`opening a ${fmt(l.longReportKiB)} KB report the first time on a fresh page: longest task, median / worst (ms; clicks over 50 ms)`,
        `${fmt(l.longFirst.median, 0)} / ${fmt(l.longFirst.worst, 0)} (${l.longFirst.over50} of ${l.longFirst.runs.length})`, '', '', '≤ 50']);
      out.push(['  opening it again on the same page: median / worst (ms)', `${fmt(l.longAgain.median, 0)} / ${fmt(l.longAgain.worst, 0)}`, '', '', '≤ 50']);
    }
  }
  if (r.idle) {
    const i = r.idle;
    out.push([`idle, signed in at home: CPU of the process tree per ${i.seconds} s (ms)`, fmt(i.app.cpuMs, 0), fmt(i.bare.cpuMs, 0), ratioText(i.cpuRatio), '≤ 2.00']);
    out.push(['  context switches per second, all threads of the tree', fmt(i.app.switchesPerS, 2), fmt(i.bare.switchesPerS, 2), ratioText(i.switchRatio), '≤ 2.00']);
    if (i.bareCalls) {
      out.push([`  against the bare window making the same calls (${fmt(i.app.calls, 0)} / ${fmt(i.bareCalls.calls, 0)}): CPU (ms) / switches per s`,
        `${fmt(i.app.cpuMs, 0)} / ${fmt(i.app.switchesPerS, 2)}`, `${fmt(i.bareCalls.cpuMs, 0)} / ${fmt(i.bareCalls.switchesPerS, 2)}`,
        `${ratioText(i.callsCpuRatio)} / ${ratioText(i.callsSwitchRatio)}`, '']);
    }
    if (i.wakers) {
      const named = (list) => list.slice(0, 4).map((w) => `${w.name} ${fmt(w.perS, 2)}`).join('; ');
      out.push(['  top wakers: process: thread, switches per s (the app / the bare window making the same calls)', named(i.wakers.app), named(i.wakers.bareCalls), '', '']);
    }
    out.push(['  threads started during the window / page faults of the web process', `${fmt(i.app.newThreads, 0)} / ${fmt(i.app.webFaults, 0)}`,
      `${fmt(i.bare.newThreads, 0)} / ${fmt(i.bare.webFaults, 0)}`, '', '']);
  }
  if (r.hosting) {
    const h = r.hosting;
    const p = h.picture;
    out.push([`hosting ${h.cameras} network cameras (${p.width}×${p.height}, ${p.fps} fps, moving picture; ${h.workflowLabel}): CPU per camera, app tree less the idle app / ffmpeg remux + one decode (% of a core)`,
      fmt(h.app.perCamera, 2), fmt(h.floor.perCamera, 2), ratioText(h.ratio), '≤ 1.50']);
    out.push(['  per camera: web process / the app\'s own process / its ffmpeg / the rest of the tree (% of a core)',
      `${fmt(h.app.web, 2)} / ${fmt(h.app.ui, 2)} / ${fmt(h.app.ffmpeg, 2)} / ${fmt(h.app.rest, 2)}`, '', '', '']);
    out.push(['  of the floor per camera: the remux / the decode (% of a core)', '', `${fmt(h.floor.remux, 2)} / ${fmt(h.floor.decode, 2)}`, '', '']);
    out.push(['  the idle app without a camera, whole tree (% of a core) / frames sent per camera and minute', `${fmt(h.app.idle, 2)} / ${fmt(h.app.framesPerMinute, 1)}`, '', '', '']);
    if (h.app.cameras?.length) {
      const each = (f) => h.app.cameras.map(f).join(', ');
      out.push([`  each camera over ${h.seconds} s: frames a minute, median of the rounds`, each((c) => fmt(c.framesPerMinute, 1)), '', '', '']);
      out.push([`  each camera: median gap between frames, median of the rounds / the longest gap of any round (s)`,
        each((c) => `${fmt(c.medianGapMs / 1000, 1)} / ${fmt(c.longestGapMs / 1000, 1)}`), '', '', '']);
    }
  }
  if (r.camerasup) {
    const u = r.camerasup;
    const up = (n) => u.counts[n]?.median;
    // The most cameras the run measured (16 since they start side by side; 8 in earlier runs).
    const most = Math.max(...Object.keys(u.counts).map(Number));
    out.push([`launch → every hosted camera's first frame at the service, ${most} cameras / 1 camera (s)`, fmt(up(most) / 1000, 2), fmt(up(1) / 1000, 2), ratioText(u[`ratio${most}`]), '≤ 1.50']);
    for (const n of [8, 4].filter((c) => c < most && u.counts[c]))
      out.push([`  ${n} cameras / 1 camera (s)`, fmt(up(n) / 1000, 2), fmt(up(1) / 1000, 2), ratioText(u[`ratio${n}`]), '']);
    out.push([`  ${most} cameras: each camera's first frame after launch, median of the rounds (s)`, (u.counts[most]?.each ?? []).map((x) => fmt(x / 1000, 1)).join(', '), '', '', '']);
  }
  if (r.media) {
    out.push(['ranged media reads through the handler / straight from storage (MiB/s)', fmt(r.media.handler.median, 0), fmt(r.media.direct.median, 0), ratioText(r.media.ratio), 'floor: the copy into the pipe']);
  }
  return out;
}

export function markdownTable(results) {
  let head = `Run of ${results.date}, ${results.runs} rounds, ${results.machine.cores} cores, load average ${results.machine.loadStart.join(' ')} at the start and ${results.machine.loadEnd.join(' ')} at the end.`;
  // Older results name one source as an object.
  for (const k of [results.kept ?? []].flat()) head += ` The rows ${k.rows.join(', ')} are those of \`${k.file}\` (run of ${k.date}).`;
  const lines = ['| figure | app | bare window | ratio | target |', '|---|---|---|---|---|'];
  for (const row of tableRows(results)) lines.push(`| ${row.join(' | ')} |`);
  return `${head}\n\n${lines.join('\n')}\n`;
}

export function printTable(results) {
  for (const row of tableRows(results)) console.log(`${row[0].padEnd(96)} ${row[1].padStart(16)} ${row[2].padStart(16)} ${row[3].padStart(12)}  ${row[4]}`);
}

export function rewriteDocs(results, file) {
  const docs = join(root, 'docs/benchmarks.md');
  const text = readFileSync(docs, 'utf8');
  const begin = '<!-- bench table: generated by bench/run.mjs --docs -->';
  const end = '<!-- end of bench table -->';
  const a = text.indexOf(begin);
  const b = text.indexOf(end);
  if (a < 0 || b < a) throw new Error('docs/benchmarks.md has no benchmark table markers');
  const source = `From \`${file}\`.`;
  writeFileSync(docs, `${text.slice(0, a + begin.length)}\n${markdownTable(results)}\n${source}\n${text.slice(b)}`);
}
