import { describe, expect, it } from 'vitest';
import { sendsOnEnter } from './keys';
import { elapsedText, liveSummary, pieceLength } from './liveText';

describe('the composer keys', () => {
  it.each([
    [{ key: 'Enter', shiftKey: false }, true],
    [{ key: 'Enter', shiftKey: true }, false],
    [{ key: 'Enter', shiftKey: false, isComposing: true }, false],
    [{ key: 'Enter', shiftKey: false, keyCode: 229 }, false],
    [{ key: 'a', shiftKey: false }, false],
  ])('%j sends: %s', (e, sends) => {
    expect(sendsOnEnter(e)).toBe(sends);
  });
});

describe('live card texts', () => {
  const seg = (state: 'uploading' | 'indexing' | 'ready' | 'failed') => ({ startedAt: `t${Math.random()}`, durationSec: 60, state });

  it.each([
    [{ segments: [], skipped: 0, segmentSec: 60 }, '0 indexed · every 1 min'],
    [{ segments: [seg('ready'), seg('ready'), seg('uploading'), seg('indexing')], skipped: 1, segmentSec: 300 }, '2 indexed · 2 on the way · 1 quiet piece skipped · every 5 min'],
    [{ segments: [seg('failed')], skipped: 3, segmentSec: 30 }, '0 indexed · 3 quiet pieces skipped · 1 failed · every 30s'],
  ])('summarises %j', (content, text) => {
    expect(liveSummary(content)).toBe(text);
  });

  it('writes piece lengths and elapsed times', () => {
    expect([pieceLength(120), pieceLength(45)]).toEqual(['2 min', '45s']);
    expect([elapsedText(61_000), elapsedText(3_723_000), elapsedText(-5)]).toEqual(['1:01', '1:02:03', '0:00']);
  });
});
