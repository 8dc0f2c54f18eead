import { describe, expect, it } from 'vitest';
import { sendsOnEnter } from './keys';
import { elapsedText, liveSummary, pieceLength } from './liveText';
import { refusalStands } from './refusal';
import { CHAT_NOT_READY, STILL_BUSY, STILL_INDEXING } from '../asking/ask';
import type { ChatMessage } from '../chats/types';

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

describe('how long a refusal under the composer stays', () => {
  const indexing: ChatMessage[] = [
    { seq: 0, role: 'assistant', content: { type: 'index-status', videoId: 'v', fileName: 'a.mp4', state: 'indexing' } },
  ];
  const indexed: ChatMessage[] = [{ ...indexing[0], content: { ...indexing[0].content, state: 'ready' } as ChatMessage['content'] }];
  const idle = { state: 'ready' as const, busy: null, messages: indexed };
  it.each([
    ['"Hold on" while busy', STILL_BUSY, { ...idle, busy: 'chat' as const }, true],
    ['"Hold on" once idle', STILL_BUSY, idle, false],
    ['"still being indexed" while indexing', STILL_INDEXING, { ...idle, messages: indexing }, true],
    ['"still being indexed" once indexed', STILL_INDEXING, idle, false],
    ['"isn\'t ready yet" while loading', CHAT_NOT_READY, { ...idle, state: 'loading' as const }, true],
    ['"isn\'t ready yet" once ready', CHAT_NOT_READY, idle, false],
    ['a sentence about the input, whatever runs', 'Type a message first.', { ...idle, busy: null }, true],
  ])('%s stands: %s', (_name, sentence, chat, stands) => {
    expect(refusalStands(sentence, chat)).toBe(stands);
  });
});
