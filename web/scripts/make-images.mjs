// Draws the product pictures in public/: the mark (256 and 512 px, RGBA)
// and the sign-in artwork (1086 x 362, RGB: soft enough to be drawn at half
// the size it is shown, which keeps it light to load and to keep decoded).
// Plain Node, no dependencies.
import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
mkdirSync(out, { recursive: true });

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(width, height, channels, pixel, { up = false } = {}) {
  const row = width * channels + 1;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    raw[y * row] = 0;
    for (let x = 0; x < width; x++) {
      const px = pixel(x, y);
      for (let c = 0; c < channels; c++) raw[y * row + 1 + x * channels + c] = Math.max(0, Math.min(255, Math.round(px[c])));
    }
  }
  // With `up`, each row as its difference from the one above ("Up" filter):
  // smooth gradients then compress to a fraction of their size.
  for (let y = height - 1; up && y > 0; y--) {
    raw[y * row] = 2;
    for (let i = 1; i < row; i++) raw[y * row + i] = (raw[y * row + i] - raw[(y - 1) * row + i]) & 0xff;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const INK = [17, 17, 19];
const ACCENT = [217, 72, 95];
const PAPER = [248, 246, 242];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp01 = (t) => Math.max(0, Math.min(1, t));
const smooth = (d, aa) => clamp01(0.5 - d / aa);

// The mark, in a 64-unit square: four arcs of radius 26 and a centre dot.
const ARCS = [
  [-90, -30, 1],
  [0, 60, 0.85],
  [90, 150, 0.7],
  [180, 240, 0.55],
];
function markCoverage(u, v) {
  // u, v in mark units (0..64); answers [inkAlpha, accentAlpha].
  const dx = u - 32;
  const dy = v - 32;
  const r = Math.hypot(dx, dy);
  let ink = 0;
  for (const [a0, a1, op] of ARCS) {
    const p0 = [32 + 26 * Math.cos((a0 * Math.PI) / 180), 32 + 26 * Math.sin((a0 * Math.PI) / 180)];
    const p1 = [32 + 26 * Math.cos((a1 * Math.PI) / 180), 32 + 26 * Math.sin((a1 * Math.PI) / 180)];
    let ang = (Math.atan2(dy, dx) * 180) / Math.PI;
    while (ang < a0) ang += 360;
    const inside = ang <= a1;
    const d = inside ? Math.abs(r - 26) : Math.min(Math.hypot(u - p0[0], v - p0[1]), Math.hypot(u - p1[0], v - p1[1]));
    ink = Math.max(ink, smooth(d - 3.5, 0.12) * op);
  }
  const dot = smooth(r - 8, 0.12);
  return [ink, dot];
}

function mark(size) {
  const scale = 64 / size;
  return png(size, size, 4, (x, y) => {
    // Rounded tile, then the mark drawn at 70 % in its middle.
    const u = (x + 0.5) * scale;
    const v = (y + 0.5) * scale;
    const q = [Math.abs(u - 32) - 32 + 14, Math.abs(v - 32) - 32 + 14];
    const tileD = Math.hypot(Math.max(q[0], 0), Math.max(q[1], 0)) + Math.min(Math.max(q[0], q[1]), 0) - 14;
    const tile = smooth(tileD, scale * 1.2);
    const mu = 32 + (u - 32) / 0.7;
    const mv = 32 + (v - 32) / 0.7;
    const [ink, dot] = markCoverage(mu, mv);
    const bg = mix(PAPER, [255, 255, 255], clamp01((64 - v) / 64) * 0.6);
    let c = mix(bg, INK, ink);
    c = mix(c, ACCENT, dot);
    return [...c, tile * 255];
  });
}

// Drawn in units of a 2172 x 724 picture, at `scale`, each pixel the mean of 2 x 2 samples.
function hero(scale) {
  const W = 2172;
  const H = 724;
  const sample = heroSample(W, H);
  const n = 2;
  return png(Math.round(W * scale), Math.round(H * scale), 3, (x, y) => {
    let sum = [0, 0, 0];
    for (let i = 0; i < n; i++)
      for (let j = 0; j < n; j++) {
        const c = sample((x + (i + 0.5) / n) / scale - 0.5, (y + (j + 0.5) / n) / scale - 0.5);
        sum = sum.map((v, k) => v + c[k]);
      }
    return sum.map((v) => v / (n * n));
  }, { up: true });
}

function heroSample(W, H) {
  const blobs = [
    [0.18, 0.35, 0.32, [244, 200, 196], 0.75],
    [0.52, 0.1, 0.38, [250, 226, 204], 0.8],
    [0.83, 0.45, 0.3, [236, 189, 198], 0.65],
    [0.4, 0.8, 0.28, [241, 222, 214], 0.6],
  ];
  return (x, y) => {
    const nx = x / W;
    const ny = y / H;
    let c = mix([249, 243, 236], PAPER, ny);
    for (const [bx, by, br, col, a] of blobs) {
      const d = Math.hypot((nx - bx) * (W / H), ny - by) / (br * 1.4);
      c = mix(c, col, a * Math.exp(-d * d * 2.2));
    }
    // A row of faint film frames across the middle.
    const fw = 150;
    const fh = 96;
    const gap = 26;
    const cy = H * 0.46 + Math.sin(nx * Math.PI * 2) * 18;
    const col = Math.floor((x + 40) / (fw + gap));
    const fx = ((x + 40) % (fw + gap)) - fw / 2;
    const fy = y - cy - (col % 2 ? 10 : -10);
    const q = [Math.abs(fx) - fw / 2 + 14, Math.abs(fy) - fh / 2 + 14];
    const d = Math.hypot(Math.max(q[0], 0), Math.max(q[1], 0)) + Math.min(Math.max(q[0], q[1]), 0) - 14;
    const edge = smooth(Math.abs(d) - 1, 1.2);
    const fill = smooth(d, 1.2);
    c = mix(c, [255, 255, 255], fill * 0.35);
    c = mix(c, INK, edge * 0.08);
    // One highlighted frame with the accent.
    if (col === 7) c = mix(c, ACCENT, edge * 0.45);
    return c;
  };
}

writeFileSync(join(out, 'velmora-mark-256.png'), mark(256));
writeFileSync(join(out, 'velmora-mark-512.png'), mark(512));
writeFileSync(join(out, 'hero.png'), hero(0.5));
console.log('wrote hero.png, velmora-mark-256.png, velmora-mark-512.png');
