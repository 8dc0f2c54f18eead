// Each thread's run time as the scheduler counts it (/proc/<pid>/task/<tid>/schedstat, in
// nanoseconds), with its context switches, for every row that times threads.
import { readFileSync, readdirSync } from 'node:fs';
import { comm, processCpuMs, statFields } from './common.mjs';

// One thread now: { cpuMs, runs (times it was put on a processor), name, switches }.
export function readThread(pid, tid) {
  const [runNs, , timesRun] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').trim().split(' ').map(Number);
  const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
  const n = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { cpuMs: runNs / 1e6, runs: timesRun, name: /^Name:\s+(.*)$/m.exec(status)[1], switches: n('voluntary_ctxt_switches') + n('nonvoluntary_ctxt_switches') };
}

// Time the main thread has run so far, in milliseconds.
export const mainThreadCpuMs = (pid) => readThread(pid, pid).cpuMs;

// CPU time so far of each kind of thread of a process (by thread name), in milliseconds, from
// the kernel's 10 ms ticks.
export function threadTicksMs(pid) {
  const out = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    } catch {}
  }
  return out;
}

// Every thread of a changing set of processes (`pids()`) over a window that starts when the
// sampler is made and ends at its last `sample()`. A thread that ends inside the window counts
// up to its last sample, one that starts counts from zero (and is "new"). Beside the threads,
// the kernel's total per process (utime + stime: it keeps ended threads, in 10 ms steps) as a
// check, and each process's page faults.
export class ThreadSampler {
  constructor(pids) {
    this.pids = pids;
    this.first = new Map();
    this.last = new Map();
    this.processes = new Map();
    this.sample(true);
  }

  sample(initial = false) {
    for (const pid of this.pids()) {
      try {
        const name = comm(pid);
        const fields = statFields(pid);
        const now = { name, ticksMs: processCpuMs(pid), faults: Number(fields[7]) + Number(fields[9]) };
        const seen = this.processes.get(pid);
        this.processes.set(pid, { name, first: seen?.first ?? (initial ? now : { ticksMs: 0, faults: 0 }), last: now });
        for (const tid of readdirSync(`/proc/${pid}/task`)) {
          try {
            const t = readThread(pid, tid);
            const key = `${pid}/${tid}`;
            // The main thread apart from the threads that kept the process's name.
            const thread = { ...t, process: name, name: `${name}: ${t.name}${tid === String(pid) ? ' (main)' : ''}` };
            if (initial) this.first.set(key, thread);
            this.last.set(key, thread);
          } catch {}
        }
      } catch {}
    }
  }

  // { ms, switches, runs, newThreads, byProcess: {process: ms}, cpuMsByThread: {thread: ms},
  //   switchesByThread: {thread: n}, ticksMs, ticksByProcess, faultsByProcess }, threads by
  //   process and thread name, those started in the window marked "(new)".
  result() {
    const out = { ms: 0, switches: 0, runs: 0, newThreads: 0, byProcess: {}, cpuMsByThread: {}, switchesByThread: {}, ticksMs: 0, ticksByProcess: {}, faultsByProcess: {} };
    for (const [key, t] of this.last) {
      const before = this.first.get(key) ?? { switches: 0, runs: 0, cpuMs: 0 };
      const d = { switches: t.switches - before.switches, runs: t.runs - before.runs, cpuMs: t.cpuMs - before.cpuMs };
      out.ms += d.cpuMs;
      out.switches += d.switches;
      out.runs += d.runs;
      out.byProcess[t.process] = (out.byProcess[t.process] ?? 0) + d.cpuMs;
      const born = !this.first.has(key);
      if (born) out.newThreads++;
      const name = `${t.name}${born ? ' (new)' : ''}`;
      out.cpuMsByThread[name] = (out.cpuMsByThread[name] ?? 0) + d.cpuMs;
      if (d.switches) out.switchesByThread[name] = (out.switchesByThread[name] ?? 0) + d.switches;
    }
    for (const p of this.processes.values()) {
      const ticks = p.last.ticksMs - p.first.ticksMs;
      out.ticksMs += ticks;
      out.ticksByProcess[p.name] = (out.ticksByProcess[p.name] ?? 0) + ticks;
      out.faultsByProcess[p.name] = (out.faultsByProcess[p.name] ?? 0) + p.last.faults - p.first.faults;
    }
    return out;
  }
}

// Samples (one sampler or a list of them) every `everyMs` for `seconds`, the last time at the
// end.
export async function sampleFor(samplers, seconds, everyMs = 1000) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, Math.min(everyMs, Math.max(0, end - Date.now()))));
    for (const s of [samplers].flat()) s.sample();
  }
}
