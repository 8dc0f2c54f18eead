import { describe, expect, it } from 'vitest';
import { isVideoContainer } from './sniff';

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const ts = (offset: number, step: number) => {
  const b = new Uint8Array(step * 2).fill(0x11);
  b[offset] = 0x47;
  b[offset + step] = 0x47;
  return b;
};

describe('video containers by their first bytes', () => {
  it.each([
    ['MP4', bytes([0, 0, 0, 0x20], 'ftypisom'), true],
    ['MOV without ftyp', bytes([0, 0, 0, 8], 'wide'), true],
    ['WebM', bytes([0x1a, 0x45, 0xdf, 0xa3, 0x9f]), true],
    ['AVI', bytes('RIFF', [1, 2, 3, 4], 'AVI LIST'), true],
    ['WAV is RIFF but no video', bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), false],
    ['MPEG program stream', bytes([0, 0, 1, 0xba, 0x44]), true],
    ['WMV', bytes([0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6]), true],
    ['FLV', bytes('FLV', [1, 5]), true],
    ['transport stream', ts(0, 188), true],
    ['M2TS', ts(4, 192), true],
    ['one stray sync byte', bytes([0x47, 0x49, 0x46, 0x38, 0x39, 0x61], new Array(200).fill(1)), false],
    ['text', bytes('Shopping list: eggs, milk, bread'), false],
    ['PNG', bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a]), false],
  ])('%s', (_name, head, video) => {
    expect(isVideoContainer(head)).toBe(video);
  });
});
