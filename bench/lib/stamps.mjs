import { closeSync, openSync, readSync, writeSync } from 'node:fs';

// The native stamps of ipc_stamps.cpp.
export class Stamps {
  constructor(file) {
    this.file = file;
  }
  #readU64(fd, at) {
    const b = Buffer.alloc(8);
    readSync(fd, b, 0, 8, at);
    return Number(b.readBigUInt64LE(0));
  }
  count() {
    const fd = openSync(this.file, 'r');
    try {
      return this.#readU64(fd, 0);
    } finally {
      closeSync(fd);
    }
  }
  // Stamps from index `from` on: [{ ms, kind }].
  since(from) {
    const fd = openSync(this.file, 'r');
    try {
      const count = this.#readU64(fd, 0);
      const n = Math.max(0, count - from);
      const b = Buffer.alloc(n * 16);
      readSync(fd, b, 0, b.length, 16 + from * 16);
      const out = [];
      for (let i = 0; i < n; i++) out.push({ ms: Number(b.readBigUInt64LE(i * 16)) / 1e6, kind: Number(b.readBigUInt64LE(i * 16 + 8)) });
      return out;
    } finally {
      closeSync(fd);
    }
  }
  // The time from each arrival to the next: with calls made one after another, one whole
  // round trip from the page and back.
  roundTrips(from) {
    const arrivals = this.since(from).filter((s) => s.kind === 1).map((s) => s.ms);
    return arrivals.slice(1).map((t, i) => t - arrivals[i]);
  }
  // With calls made one after another: from each arrival to its answer, the program's part.
  handling(from) {
    const out = [];
    let arrived = null;
    for (const s of this.since(from)) {
      if (s.kind === 1) arrived = s.ms;
      else if (arrived !== null) {
        out.push(s.ms - arrived);
        arrived = null;
      }
    }
    return out;
  }
  longestStallMs() {
    const fd = openSync(this.file, 'r');
    try {
      return this.#readU64(fd, 8) / 1e6;
    } finally {
      closeSync(fd);
    }
  }
  resetStall() {
    const fd = openSync(this.file, 'r+');
    try {
      writeSync(fd, Buffer.alloc(8), 0, 8, 8);
    } finally {
      closeSync(fd);
    }
  }
}
