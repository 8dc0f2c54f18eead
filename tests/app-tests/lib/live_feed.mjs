// Driving a live feed in the real app, and what its pieces hold where they join, judged against
// what the page's recorder was given: the camera's own timestamps of the frames it encoded, and
// the sound its audio graph handed it (WebKit's stand-in microphone beeps once a second over a
// hum).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { cpus, setPriority } from 'node:os';
import { join } from 'node:path';
import { freshHome, seedSession, startApp, waitFor } from './harness.mjs';

export const pill = (app) => app.exec(`return !!document.querySelector('button[aria-label="Stop the live feed"]')`);

export async function signedIn(standin) {
  const home = freshHome();
  await seedSession(home, standin);
  const app = await startApp({ home });
  await waitFor('home', async () => (await app.bodyText()).includes('Chat with your videos'), 20000);
  return app;
}

const piecesDir = (app) => join(app.home.env.XDG_CACHE_HOME, 'com.velmora.desktop', 'live');
export const storedPieces = (app) => (existsSync(piecesDir(app)) ? readdirSync(piecesDir(app)).sort().map((f) => join(piecesDir(app), f)) : []);

// Clicks the checkbox whose row reads `label` when it is not already `on`.
async function setCheckbox(app, label, on) {
  await app.exec(`const row = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent.includes(arguments[0]));
    const box = row.querySelector('input[type="checkbox"]'); if (box.checked !== arguments[1]) box.click();`, label, on);
}

export const previewReady = (app, audio) => waitFor('the preview', () => app.exec(`const v = document.querySelector('[role="dialog"] video');
  return !!v && v.readyState >= 2 && v.srcObject.getAudioTracks().length === (arguments[0] ? 1 : 0);`, audio), 15000);

/** Opens "Go live", sets its options and starts the feed; answers when the feed shows as running. */
export async function goLive(app, { audio = false, piece = '2 min' } = {}) {
  await waitFor('the live button', () => app.exec(`return !!document.querySelector('button[aria-label="Go live with a camera"]')`), 15000);
  await app.clickElement('button[aria-label="Go live with a camera"]');
  await previewReady(app, false);
  await setCheckbox(app, 'Only send when something moves', false);
  if (audio) {
    await setCheckbox(app, 'Include audio', true);
    await previewReady(app, true);
  }
  await app.exec(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === arguments[0]).click()`, piece);
  await app.clickButton('Start live feed');
  await waitFor('the live feed', () => pill(app), 15000);
  return Date.now();
}

/**
 * Keeps every core busy until the answer is called (each child ends by itself after `ms`), at
 * the lowest priority, so the app still gets its turns but never an idle core.
 */
export function keepBusy(ms) {
  const children = cpus().map(() => {
    const child = spawn(process.execPath, ['-e', `const end = Date.now() + ${ms}; while (Date.now() < end) {}`], { stdio: 'ignore' });
    setPriority(child.pid, 19);
    return child;
  });
  return () => children.forEach((c) => c.kill());
}

/** A sample above this is a beep (the hum stays at 0.1, the beep reaches 0.6). */
const BEEP_LEVEL = 0.3;
/** Samples per AAC frame: the sound's unit in a piece. */
const AUDIO_FRAME = 1024;

/**
 * Run in the page before a feed starts: logs the camera timestamp of every frame the recorder
 * encodes, where its first block of sound begins on the frames' clock and at which sample of
 * its audio input, the samples it encodes, and the sample at which each beep of its input
 * begins.
 */
export const WATCH_RECORDER = `
  const log = (window.__recorderLog = { frames: [], firstBlock: null, samples: 0, onsets: [], rate: 0 });
  let at = 0;
  const encode = VideoEncoder.prototype.encode;
  VideoEncoder.prototype.encode = function (frame, options) {
    log.frames.push(frame.timestamp);
    return encode.call(this, frame, options);
  };
  const encodeSound = AudioEncoder.prototype.encode;
  AudioEncoder.prototype.encode = function (data) {
    log.firstBlock ??= { us: data.timestamp, sample: at };
    log.samples += data.numberOfFrames;
    return encodeSound.call(this, data);
  };
  const make = AudioContext.prototype.createScriptProcessor;
  AudioContext.prototype.createScriptProcessor = function (...args) {
    const node = make.apply(this, args);
    const rate = (log.rate = this.sampleRate);
    let n = 0;
    let quiet = Infinity;
    // Added before the recorder sets its own handler, so this one hears each block first.
    node.addEventListener('audioprocess', (e) => {
      const block = e.inputBuffer.getChannelData(0);
      at = n;
      for (let i = 0; i < block.length; i++) {
        if (Math.abs(block[i]) > ${BEEP_LEVEL}) {
          if (quiet > rate / 2) log.onsets.push(n + i);
          quiet = 0;
        } else quiet++;
      }
      n += block.length;
    });
    return node;
  };`;

const probeJson = (file, args) => JSON.parse(execFileSync('ffprobe', ['-v', 'error', ...args, '-of', 'json', file], { maxBuffer: 1 << 28 }));

/** A piece's video frames and audio packets (times in their streams' own units). */
function pieceStreams(file) {
  const { streams } = probeJson(file, ['-show_entries', 'stream=index,codec_type,time_base,sample_rate']);
  const packets = (type) => {
    const stream = streams.find((s) => s.codec_type === type);
    if (!stream) return null;
    const [num, den] = stream.time_base.split('/').map(Number);
    const list = probeJson(file, ['-select_streams', String(stream.index), '-show_entries', 'packet=pts,duration']).packets.map((p) => ({
      pts: Number(p.pts),
      duration: Number(p.duration),
    }));
    return { unit: num / den, rate: Number(stream.sample_rate) || null, packets: list };
  };
  return { video: packets('video'), audio: packets('audio') };
}

function decodeSound(file, rate) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-f', 'f32le', '-ac', '1', '-ar', String(rate), '-'], { maxBuffer: 1 << 30 });
  return new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
}

function beepOnsets(samples, rate) {
  const onsets = [];
  let quiet = Infinity;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) > BEEP_LEVEL) {
      if (quiet > rate / 2) onsets.push(i);
      quiet = 0;
    } else quiet++;
  }
  return onsets;
}

/**
 * The joins of a feed's pieces (`files`, in order) and its sound against the recorder's log.
 * Pieces meet on the camera's time line: each begins where the one before it ends.
 * - `frames`: frames in the pieces and frames the recorder encoded; the seconds the pieces'
 *   pictures last laid end to end, and the camera's time from the first frame encoded to the
 *   end of the last (a frame lost where two pieces join leaves the pieces short of it);
 * - `joins`: per join, by how many samples the sound after it is off where the sound before it
 *   ended (0: it follows on);
 * - `sound`: seconds of sound encoded, and in the pieces;
 * - `beats`: the beeps the recorder was given within the feed's picture, and those in the
 *   pieces' sound, each as seconds from the first frame; `late`: by how much each given beep
 *   sounds later in the pieces (s; the same for all while no sample is lost or doubled);
 *   `frame`: an AAC frame's length (s).
 */
export function feedJoins(files, log) {
  const pieces = files.map(pieceStreams);
  const startUs = log.frames[0];
  let at = 0;
  const joins = [];
  const placed = [];
  for (const [i, piece] of pieces.entries()) {
    const { unit, packets } = piece.video;
    const last = packets[packets.length - 1];
    const length = (last.pts + last.duration) * unit;
    if (piece.audio) {
      const first = piece.audio.packets[0];
      const lastSound = piece.audio.packets[piece.audio.packets.length - 1];
      placed.push({ file: files[i], from: at + first.pts * piece.audio.unit, rate: piece.audio.rate });
      // Where this piece's sound ends, on the feed's time line.
      placed[placed.length - 1].to = at + (lastSound.pts + (lastSound.duration || AUDIO_FRAME)) * piece.audio.unit;
    }
    if (i > 0) {
      const before = placed.length > 1 ? placed[placed.length - 2] : null;
      const after = placed.length > 1 ? placed[placed.length - 1] : null;
      joins.push({ soundOffSamples: before && after ? Math.round((after.from - before.to) * after.rate) : null });
    }
    at += length;
  }
  const interval = log.frames.length > 1 ? (log.frames[log.frames.length - 1] - startUs) / 1e6 / (log.frames.length - 1) : 0;
  const frames = {
    inPieces: pieces.reduce((n, p) => n + p.video.packets.length, 0),
    encoded: log.frames.length,
    piecesSeconds: at,
    cameraSeconds: (log.frames[log.frames.length - 1] - startUs) / 1e6 + interval,
  };
  if (placed.length === 0) return { frames, joins, beats: null };

  // The pieces' sound laid out on the feed's time line, and the recorder's input on the same.
  const rate = placed[0].rate;
  const whole = new Float32Array(Math.ceil(at * rate) + rate);
  for (const p of placed) {
    const samples = decodeSound(p.file, rate);
    whole.set(samples.subarray(0, Math.max(0, whole.length - Math.round(p.from * rate))), Math.round(p.from * rate));
  }
  const heard = beepOnsets(whole, rate).map((i) => i / rate);
  const zeroAt = (log.firstBlock.us - startUs) / 1e6 - log.firstBlock.sample / log.rate;
  // Only whole beeps within the sound's span (one that starts too near an end may be cut).
  const from = placed[0].from + 0.5;
  const to = Math.min(at, placed[placed.length - 1].to) - 0.1;
  const given = log.onsets.map((n) => zeroAt + n / log.rate).filter((t) => t >= from && t <= to);
  const inSpan = heard.filter((t) => t >= from && t <= to);
  // Each given beep against the nearest one heard: how late it sounds in the pieces.
  const late = given.map((t) => heard.reduce((best, h) => (Math.abs(h - t) < Math.abs(best) ? h - t : best), Infinity));
  const sound = { encoded: log.samples / log.rate, inPieces: placed.reduce((s, p) => s + p.to - p.from, 0) };
  return { frames, joins, sound, beats: { given, heard: inSpan, late, frame: AUDIO_FRAME / rate } };
}
