'use strict';
// Keeps the stand-in's state in a folder across restarts (`server.js --state DIR`, which
// scripts/run-app passes; tests keep theirs in memory). The folder holds `state.json` (the
// issued tokens and every area's store) and `objects/`, where each byte buffer of the state
// (an update archive, say) is a file named by its SHA-256, since those can be large.
// Every file is written under a temporary name and renamed into place, so a stop at any
// moment leaves the last whole state. Saves follow changes after a short pause, and once
// more when the stand-in stops.
//
// In state.json a Map is {"$map": [[key, value], ...]}, a Set {"$set": [...]} and a buffer
// {"$bytes": sha256}; everything else is plain JSON. An area's store is rebuilt by its own
// `make` with the saved fields laid over it, so its methods come back with it.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const VERSION = 1;
const SAVE_DELAY_MS = 250;

function writeAtomic(file, bytes) {
  const temp = `${file}.${process.pid}.tmp`;
  const fd = fs.openSync(temp, 'w', 0o600);
  try {
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temp, file);
}

class Persist {
  constructor(dir, state) {
    this.dir = path.resolve(dir);
    this.objects = path.join(this.dir, 'objects');
    this.file = path.join(this.dir, 'state.json');
    this.state = state;
    this.timer = null;
    this.closed = false;
    this.hashes = new WeakMap(); // buffer -> its SHA-256, so an unchanged buffer is hashed once
    fs.mkdirSync(this.objects, { recursive: true, mode: 0o700 });
  }

  // Restores the saved state into `state`; a missing file is a fresh start, an unreadable one
  // is set aside (state.json.bad) and the stand-in starts fresh.
  load() {
    let text;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return false;
      throw err;
    }
    try {
      const saved = JSON.parse(text, (_key, value) => this.revive(value));
      if (!saved || saved.version !== VERSION || !(saved.tokens instanceof Map) || typeof saved.areas !== 'object')
        throw new Error('not a saved state of this version');
      this.state.restore(saved);
      return true;
    } catch (err) {
      process.stderr.write(`stand-in: the saved state could not be read (${err.message}); starting afresh\n`);
      fs.renameSync(this.file, `${this.file}.bad`);
      return false;
    }
  }

  revive(value) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
    const keys = Object.keys(value);
    if (keys.length !== 1) return value;
    if (keys[0] === '$map' && Array.isArray(value.$map)) return new Map(value.$map);
    if (keys[0] === '$set' && Array.isArray(value.$set)) return new Set(value.$set);
    if (keys[0] === '$bytes' && /^[0-9a-f]{64}$/.test(value.$bytes)) return fs.readFileSync(path.join(this.objects, value.$bytes));
    return value;
  }

  // A save after a short pause: a burst of changes is written once.
  schedule() {
    if (this.closed || this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.save();
    }, SAVE_DELAY_MS);
  }

  save() {
    try {
      this.write();
    } catch (err) {
      process.stderr.write(`stand-in: saving the state failed: ${err.stack || err}\n`);
    }
  }

  // The final save; nothing is saved after it (the stand-in clears its memory as it stops).
  close() {
    if (this.closed) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.save();
    this.closed = true;
  }

  write() {
    const used = new Set();
    const persist = this;
    const text = JSON.stringify(this.state.snapshot(VERSION), function replace(key, value) {
      const raw = this[key];
      if (Buffer.isBuffer(raw)) {
        const name = persist.storeBytes(raw);
        used.add(name);
        return { $bytes: name };
      }
      if (raw instanceof Map) return { $map: [...raw.entries()] };
      if (raw instanceof Set) return { $set: [...raw] };
      return value;
    });
    writeAtomic(this.file, text);
    // Objects no longer referenced go once the state that dropped them is in place.
    for (const name of fs.readdirSync(this.objects)) {
      if (!used.has(name)) fs.rmSync(path.join(this.objects, name), { force: true });
    }
  }

  storeBytes(buffer) {
    let name = this.hashes.get(buffer);
    if (!name) {
      name = crypto.createHash('sha256').update(buffer).digest('hex');
      this.hashes.set(buffer, name);
    }
    const file = path.join(this.objects, name);
    if (!fs.existsSync(file)) writeAtomic(file, buffer);
    return name;
  }
}

module.exports = { Persist };
