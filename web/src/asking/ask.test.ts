import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockNative, serveRoutes, type MockNative, type Route } from '../test/mockNative';
import { resetTelemetry } from '../telemetry/telemetry';
import { chatsStore } from '../chats/chatsStore';
import { getChatState, initEmptyChat, resetChatStates, updateMessages } from '../chats/chatState';
import { forgetAllSyncs } from '../chats/messageSync';
import type { ChatMessage, MessageContent } from '../chats/types';
import { autoRunPendingText, assistantHistory, momentsFromResults, sendMessage, suggestTitle } from './ask';
import { reportTitle } from './fresh';
import { classifyIntent, GREETING_RE, REPORT_PROMPT, reportFocusText, reportPrompt } from './intents';
import { readyVideos } from './targets';

let native: MockNative;
let routes: Record<string, Route>;

const api = (method: string, path: string) =>
  native
    .callsOf('api')
    .map((c) => c.args as { method: string; path: string; body: string | null })
    .filter((c) => c.method === method && c.path === path);
const msg = (seq: number, role: ChatMessage['role'], content: MessageContent): ChatMessage => ({ seq, role, content });
const upload = (seq: number, videoId: string): ChatMessage =>
  msg(seq, 'user', { type: 'upload', fileName: 'safety_walkthrough.mp4', fileSizeBytes: 5, state: 'uploaded', videoId, durationSec: 90 });
const indexed = (seq: number, videoId: string, state: 'indexing' | 'ready' = 'ready'): ChatMessage =>
  msg(seq, 'assistant', { type: 'index-status', videoId, fileName: 'safety_walkthrough.mp4', state });
const text = (seq: number, role: ChatMessage['role'], t: string): ChatMessage => msg(seq, role, { type: 'text', text: t });

function chat(messages: ChatMessage[], indexId: string | null = 'ix'): void {
  initEmptyChat('c');
  updateMessages('c', () => messages);
  if (indexId) getChatState('c').indexId = indexId;
}
const contents = () => getChatState('c').messages.map((m) => m.content);
const settled = () => vi.waitFor(() => expect(getChatState('c').busy).toBeNull());

beforeEach(() => {
  resetTelemetry();
  resetChatStates();
  forgetAllSyncs();
  chatsStore.reset();
  native = installMockNative();
  routes = {};
  serveRoutes(native, routes);
});
afterEach(() => vi.useRealTimers());

describe('reading a message', () => {
  it.each([
    ['Hello!!', true],
    ['good morning', true],
    ["what's up?", true],
    ['HIIII', true],
    ['hello, find the forklift', false],
    ['hi there', false],
  ])('%j is a greeting: %s', (t, yes) => {
    expect(GREETING_RE.test(t)).toBe(yes);
  });

  it.each([
    ['write up of the shift', 'report'],
    ['what happened in the video', 'summary'],
    ['give me a tl;dr', 'summary'],
    ['show me people', 'search'],
    ['is anyone wearing a vest?', 'question'],
    ['any people near the door?', 'search'],
    ['anyone near the door?', 'question'],
    ['the forklift is parked where?', 'question'],
    ['forklift', 'search'],
  ])('%j runs %s', (t, intent) => {
    expect(classifyIntent(t)).toBe(intent);
  });

  it.each([
    ['', 'safety_walkthrough.mp4', 'Video report: safety_walkthrough'],
    ['Safety check of the dock', null, 'Safety report'],
    ['incident at gate', 'a.b.mov', 'Incident report: a.b'],
    ['end of SHIFT notes', 'x', 'End-of-shift report: x'],
  ])('a report on %j of %j is titled %j', (focus, file, title) => {
    expect(reportTitle(focus, file)).toBe(title);
  });

  it('adds the focus to the report prompt and joins a kind with the user focus', () => {
    expect(REPORT_PROMPT).toHaveLength(314);
    expect(reportPrompt('  ')).toBe(REPORT_PROMPT);
    expect(reportPrompt(' bay 2 ')).toBe(`${REPORT_PROMPT}\nFocus the report on: bay 2.`);
    expect(reportFocusText('general', ' bay 2 ')).toBe('bay 2');
    expect(reportFocusText('shift', '')).toBe('end-of-shift report: activity summary, notable events and handover notes');
  });

  it('turns search results into moments of at least a start, ten seconds long when the end is missing or early', () => {
    expect(
      momentsFromResults([
        { videoId: 'v', videoTitle: 'T', startSec: 4, endSec: null, score: null, snippet: 'x'.repeat(300) },
        { videoId: 'v', startSec: 8, endSec: 6 },
        { videoId: 'v', startSec: 1, endSec: 3, score: 0.5 },
        { videoId: '', startSec: 1 },
        { videoId: 'v', startSec: null },
      ]),
    ).toEqual([
      { videoId: 'v', videoTitle: 'T', startSec: 4, endSec: 14, caption: 'x'.repeat(280) },
      { videoId: 'v', startSec: 8, endSec: 18 },
      { videoId: 'v', startSec: 1, endSec: 3, score: 0.5 },
    ]);
  });

  it('sends the assistant the four entries before the message being answered', () => {
    const list = [
      text(0, 'user', 'one'),
      msg(1, 'assistant', { type: 'answer', kind: 'summary', question: 'q', text: 'y'.repeat(400) }),
      msg(2, 'assistant', { type: 'search-results', query: 'cars', hits: [] }),
      msg(3, 'assistant', { type: 'report', videoId: 'v', title: 'R', content: '' }),
      indexed(4, 'v'),
      text(5, 'user', 'two'),
      text(6, 'user', 'the new one'),
    ];
    const history = assistantHistory(list);
    expect(history.map((h) => h.text.slice(0, 22))).toEqual([
      '(summary) yyyyyyyyyyyy',
      'Showed 0 moments for "',
      'Wrote the report "R".',
      'two',
    ]);
    expect(history[0].text).toHaveLength(300);
  });

  it('lists ready videos and live pieces in message order', () => {
    const live = msg(3, 'user', {
      type: 'live', camera: 'Gate', startedAt: '2026-03-01T10:00:00Z', state: 'stopped', segmentSec: 60, motionOnly: false,
      sent: 2, skipped: 0,
      segments: [
        { startedAt: '2026-03-01T10:00:00Z', durationSec: 60, state: 'ready', videoId: 'p1' },
        { startedAt: '2026-03-01T10:01:00Z', durationSec: 60, state: 'indexing', videoId: 'p2' },
      ],
    });
    const list = readyVideos([upload(0, 'v1'), indexed(1, 'v1'), indexed(2, 'v2', 'indexing'), live]);
    expect(list.map((v) => v.videoId)).toEqual(['v1', 'p1']);
    expect(list[1].fileName).toMatch(/^Live Gate \d\d:\d\d$/);
  });
});

describe('sendMessage', () => {
  it.each([
    ['no video', [], 'search', 'find a truck', 'Add a video first, then ask about it.'],
    ['a video indexing', [upload(0, 'v'), indexed(1, 'v', 'indexing')], 'summary', '', "Your video is still being indexed. You can ask once it's ready."],
    ['an empty search', [upload(0, 'v'), indexed(1, 'v')], 'search', '  ', "Type what you'd like to find or ask."],
    ['an empty question', [upload(0, 'v'), indexed(1, 'v')], 'question', '', "Type what you'd like to find or ask."],
    ['nothing typed', [], null, ' ', 'Type a message first.'],
  ] as const)('refuses %s', (_label, messages, intent, t, sentence) => {
    chat([...messages]);
    expect(sendMessage('c', t, intent)).toBe(sentence);
    expect(native.callsOf('api').filter((c) => (c.args as { method: string }).method === 'POST')).toHaveLength(0);
  });

  it('refuses while a request runs, and a chat that is not ready', () => {
    expect(sendMessage('nope', 'hi')).toBe("This chat isn't ready yet. Try again in a moment.");
    chat([]);
    getChatState('c').busy = 'search';
    expect(sendMessage('c', 'hi')).toBe('Hold on, still working on your last request.');
  });

  it('runs an empty summary as "Summarize this video" and stores an empty answer as such', async () => {
    chat([upload(0, 'v'), indexed(1, 'v')]);
    routes['POST /api/indexes/ix/analyze'] = { status: 200, body: { response: '' } };
    expect(sendMessage('c', '', 'summary')).toBeNull();
    await settled();
    expect(contents().slice(2)).toEqual([
      { type: 'text', text: 'Summarize this video' },
      { type: 'answer', kind: 'summary', question: 'Summarize', text: '' },
    ]);
    expect(JSON.parse(api('POST', '/api/indexes/ix/analyze')[0].body!)).toEqual({ videoId: 'v' });
  });

  it.each([
    [{ status: 0 }, "Couldn't reach the server. Check your connection and try again.", undefined],
    [{ status: 402, body: {} }, 'Not enough balance for this request.', 'insufficient_balance'],
    [{ status: 429, body: {} }, 'Too many requests. Wait a moment and try again.', undefined],
    [{ status: 500, body: { error: 'Model overloaded.' } }, 'Model overloaded.', undefined],
    [{ status: 200, body: 'not json' }, 'Something went wrong. Try again.', undefined],
  ])('a question answered %j becomes the error %j', async (answer, sentence, code) => {
    chat([upload(0, 'v'), indexed(1, 'v')]);
    routes['POST /api/videos/v/chat'] = answer.status === 0 ? () => { throw 'unreachable'; } : answer;
    sendMessage('c', 'who is there?', 'question');
    await settled();
    expect(contents().at(-1)).toEqual({ type: 'error', message: sentence, ...(code ? { code } : {}) });
  });

  it('keeps the first four clips of a question answer, and reads an empty answer as not found', async () => {
    chat([upload(0, 'v'), indexed(1, 'v')]);
    const clips = [1, 2, 3, 4, 5].map((s) => ({ start: s, end: s + 1, score: 0.5 }));
    routes['POST /api/videos/v/chat'] = { status: 200, body: { answer: '', clips } };
    sendMessage('c', 'who?', 'question');
    await settled();
    const answer = contents().at(-1) as Extract<MessageContent, { type: 'answer' }>;
    expect(answer.text).toBe("I couldn't find an answer in this video.");
    expect(answer.clips!.map((c) => c.startSec)).toEqual([1, 2, 3, 4]);
  });
});

describe('routing a message', () => {
  it('shows a rate-limit sentence from the assistant and runs nothing', async () => {
    chat([upload(0, 'v'), indexed(1, 'v')]);
    routes['POST /api/dashboard-chats/c/assistant'] = {
      status: 429,
      body: { ok: false, code: 'rate_limited', message: 'Slow down a little.' },
    };
    sendMessage('c', 'find a truck');
    await settled();
    expect(contents().at(-1)).toEqual({ type: 'text', text: 'Slow down a little.' });
    expect(native.callsOf('api').some((c) => (c.args as { path: string }).path.includes('/search'))).toBe(false);
  });

  it('falls back to the local classifier when the assistant cannot be reached', async () => {
    chat([upload(0, 'v'), indexed(1, 'v')]);
    routes['POST /api/dashboard-chats/c/assistant'] = () => {
      throw 'unreachable';
    };
    routes['POST /api/indexes/ix/analyze'] = { status: 200, body: { response: '## Overview' } };
    sendMessage('c', 'write up of the shift');
    await settled();
    expect(contents().at(-1)).toMatchObject({ type: 'report', title: 'End-of-shift report: safety_walkthrough', content: '## Overview' });
  });

  it('without a video, an intent the assistant picks asks for an upload first', async () => {
    chat([]);
    routes['POST /api/dashboard-chats/c/assistant'] = { status: 200, body: { ok: true, action: { type: 'search', query: 'x' } } };
    sendMessage('c', 'find x');
    await settled();
    expect(contents().at(-1)).toEqual({
      type: 'text',
      text: 'Upload a video first, then I can do that for you.',
      suggestions: [{ label: 'Upload a video', action: 'upload' }],
    });
  });
});

describe('a question sent with an upload', () => {
  const base = [upload(0, 'v'), text(1, 'user', 'who is there?'), indexed(2, 'v')];

  it.each([
    ['runs once the video is ready', base, 1],
    ['not after the user sent another message', [...base, text(3, 'user', 'never mind')], 0],
    ['not after an answer arrived', [...base, msg(3, 'assistant', { type: 'error', message: 'x' })], 0],
    ['not without a text right after the upload', [upload(0, 'v'), indexed(1, 'v')], 0],
  ])('%s', async (_label, messages, runs) => {
    chat(messages);
    autoRunPendingText('c', 'v');
    await settled();
    expect(api('POST', '/api/dashboard-chats/c/assistant')).toHaveLength(runs);
  });
});

describe('chat titles', () => {
  it('asks only while the chat is untitled and young; a fourth message does not ask', async () => {
    chatsStore.hydrate([{ id: 'c', title: 'New chat', updatedAt: '2026-01-01T00:00:00Z', status: 'idle' }]);
    routes['POST /api/dashboard-chats/c/title'] = { status: 200, body: { title: 'Gate review' } };
    chat([text(0, 'user', 'a'), text(1, 'user', 'b'), text(2, 'user', 'c'), text(3, 'user', 'd')]);
    await suggestTitle('c', 'd');
    expect(api('POST', '/api/dashboard-chats/c/title')).toHaveLength(0);

    updateMessages('c', (list) => list.slice(0, 3));
    await suggestTitle('c', 'c'.repeat(700), 'x.mp4');
    expect(JSON.parse(api('POST', '/api/dashboard-chats/c/title')[0].body!)).toEqual({ message: 'c'.repeat(600), fileName: 'x.mp4' });
    expect(chatsStore.find('c')?.title).toBe('Gate review');
    expect(chatsStore.autoTitledChats.has('c')).toBe(true);

    await suggestTitle('c', 'again');
    expect(api('POST', '/api/dashboard-chats/c/title')).toHaveLength(1); // titled now
  });
});
