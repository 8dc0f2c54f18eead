// Asking about a chat's videos: every message the user sends is routed here,
// to a canned greeting, the service's assistant, the cameras agent or one of
// the four intents on a video. Every outcome becomes a chat message.

import { callApi, errorText } from '../bridge/callApi';
import { servicePath } from '../bridge/servicePath';
import { chatsStore } from '../chats/chatsStore';
import { appendMessage, getChatState, hasChatState, nextSeq, updateChat, usageChanged } from '../chats/chatState';
import { cleanFileName } from '../chats/titles';
import { DEFAULT_CHAT_TITLE, type BusyKind, type ChatMessage, type MessageContent, type Moment } from '../chats/types';
import { isSimulated, simVideos, type SearchFilters } from '../simulation/simulation';
import { runSimulatedIntent } from './simulatedIntent';
import { track } from '../telemetry/telemetry';
import { markFresh, reportTitle } from './fresh';
import {
  classifyIntent,
  GREETING_RE,
  INTENT_USER_TEXT,
  reportFocusText,
  reportPrompt,
  type Intent,
  type ReportKind,
} from './intents';
import { isIndexing, readyVideos, type TargetVideo } from './targets';

export const CHAT_NOT_READY = "This chat isn't ready yet. Try again in a moment.";
export const STILL_BUSY = 'Hold on, still working on your last request.';
export const SOMETHING_WRONG = 'Something went wrong. Try again.';
export const STILL_INDEXING = "Your video is still being indexed. You can ask once it's ready.";
const MAX_MESSAGE = 600;
const GREETING_DELAY_MS = 350;

type Suggestion = { label: string; action: 'send' | 'upload' };
const UPLOAD: Suggestion = { label: 'Upload a video', action: 'upload' };
const send = (label: string): Suggestion => ({ label, action: 'send' });

export class AskError extends Error {
  readonly code?: 'insufficient_balance';
  constructor(message: string, code?: 'insufficient_balance') {
    super(message);
    this.name = 'AskError';
    this.code = code;
  }
}

export interface SendOptions {
  camera?: { id: string; name: string } | null;
  videoId?: string;
  filters?: SearchFilters;
}

function setBusy(chatId: string, busy: BusyKind | null): void {
  updateChat(chatId, (st) => ({ ...st, busy }));
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** An assistant message that types itself in. */
function appendFresh(chatId: string, content: MessageContent): number {
  markFresh(chatId, nextSeq(chatId));
  return appendMessage(chatId, 'assistant', content);
}

function assistantText(chatId: string, text: string, suggestions?: Suggestion[]): void {
  appendFresh(chatId, { type: 'text', text, ...(suggestions?.length ? { suggestions } : {}) });
}

function lastReady(chatId: string): TargetVideo | null {
  return readyVideos(getChatState(chatId).messages).at(-1) ?? null;
}

export function sendMessage(chatId: string, rawText: string, intent?: Intent | null, options: SendOptions = {}): string | null {
  const st = getChatState(chatId);
  if (st.state !== 'ready') return CHAT_NOT_READY;
  if (st.busy) return STILL_BUSY;
  const text = rawText.trim();
  if (!intent) {
    if (!text) return 'Type a message first.';
    if (options.camera) {
      appendMessage(chatId, 'user', { type: 'text', text, camera: { id: options.camera.id, name: options.camera.name } });
      void suggestTitle(chatId, text);
      setBusy(chatId, 'chat');
      void askCameras(chatId, text, options.camera.id);
      return null;
    }
    appendMessage(chatId, 'user', { type: 'text', text });
    track('message_sent', { chatId, length: text.length, hasVideo: readyVideos(st.messages).length > 0 });
    void suggestTitle(chatId, text);
    setBusy(chatId, 'chat');
    void routeMessage(chatId, text, options);
    return null;
  }
  const ready = readyVideos(st.messages);
  const target = (options.videoId && ready.find((v) => v.videoId === options.videoId)) || ready.at(-1);
  if (!target) {
    return isIndexing(st.messages)
      ? STILL_INDEXING
      : 'Add a video first, then ask about it.';
  }
  if (!text && (intent === 'search' || intent === 'question')) return "Type what you'd like to find or ask.";
  appendMessage(chatId, 'user', { type: 'text', text: text || INTENT_USER_TEXT[intent] });
  setBusy(chatId, intent);
  void runIntent(chatId, intent, text, target, options.filters);
  return null;
}

interface AssistantContext {
  videoReady: boolean;
  indexing: boolean;
  fileName?: string;
  durationSec?: number;
}

function assistantContext(messages: ChatMessage[]): AssistantContext {
  const target = readyVideos(messages).at(-1);
  const context: AssistantContext = { videoReady: Boolean(target), indexing: isIndexing(messages) };
  if (target) {
    context.fileName = target.fileName;
    const sim = simVideos.get(target.videoId);
    const upload = messages.find((m) => m.content.type === 'upload' && m.content.videoId === target.videoId)?.content;
    const duration = sim ? sim.durationSec : upload?.type === 'upload' ? upload.durationSec : undefined;
    if (typeof duration === 'number') context.durationSec = duration;
  }
  return context;
}

/** The last four exchanges before the message being answered, for the assistant. */
export function assistantHistory(messages: ChatMessage[]): Array<{ role: string; text: string }> {
  const out: Array<{ role: string; text: string }> = [];
  for (const m of messages) {
    const c = m.content;
    if (c.type === 'text') out.push({ role: m.role, text: c.text });
    else if (c.type === 'answer') out.push({ role: 'assistant', text: `(${c.kind}) ${c.text}`.slice(0, 300) });
    else if (c.type === 'search-results')
      out.push({ role: 'assistant', text: `Showed ${c.hits.length} moments for "${c.query}".` });
    else if (c.type === 'report') out.push({ role: 'assistant', text: `Wrote the report "${c.title}".` });
  }
  return out.slice(0, -1).slice(-4);
}

type Action =
  | { type: 'reply'; message?: string; suggestions?: Suggestion[] }
  | { type: 'cameras'; question?: string }
  | { type: 'search'; query?: string }
  | { type: 'question'; question?: string }
  | { type: 'summary'; focus?: string }
  | { type: 'report'; kind?: ReportKind; focus?: string };

const ACTION_TYPES = new Set(['reply', 'cameras', 'search', 'question', 'summary', 'report']);

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function validSuggestions(v: unknown): Suggestion[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const list = v.filter(
    (s): s is Suggestion =>
      Boolean(s) && typeof s.label === 'string' && s.label !== '' && (s.action === 'send' || s.action === 'upload'),
  );
  return list.length ? list.map((s) => ({ label: s.label, action: s.action })) : undefined;
}

export async function routeMessage(chatId: string, text: string, _options: SendOptions = {}): Promise<void> {
  const messages = getChatState(chatId).messages;
  const context = assistantContext(messages);
  if (GREETING_RE.test(text.trim())) {
    await wait(GREETING_DELAY_MS);
    if (context.videoReady) {
      assistantText(chatId, 'Hi! Your video is ready. What would you like to know about it?', [
        send('Summarize this video'),
        send('Find moments with people'),
        send('Make a safety report'),
      ]);
    } else if (context.indexing) {
      assistantText(chatId, 'Hi! Your video is almost ready.');
    } else {
      assistantText(chatId, "Hi! Upload a video and I'll help you search it, summarize it or build a report.", [
        UPLOAD,
        send('Find moments with people'),
        send('Make a safety report'),
      ]);
    }
    setBusy(chatId, null);
    return;
  }

  const res = await callApi<{ ok?: boolean; action?: { type?: unknown }; code?: string; message?: string }>(
    'POST',
    servicePath`/api/dashboard-chats/${chatId}/assistant`,
    { message: text.slice(0, MAX_MESSAGE), context, history: assistantHistory(messages) },
  );
  const body = res.data;
  if (body && body.ok === false && body.code === 'rate_limited') {
    assistantText(chatId, str(body.message) || SOMETHING_WRONG);
    setBusy(chatId, null);
    return;
  }
  const raw = body && body.ok === true ? body.action : undefined;
  const action = raw && typeof raw.type === 'string' && ACTION_TYPES.has(raw.type) ? (raw as Action) : null;
  const target = lastReady(chatId);

  if (!action) {
    if (target) {
      const intent = classifyIntent(text);
      setBusy(chatId, intent);
      await runIntent(chatId, intent, text, target);
      return;
    }
    assistantText(
      chatId,
      "I couldn't reach the assistant just now. You can still upload a video and I'll index it, then you can search it, ask about it or build a report.",
      [UPLOAD],
    );
    setBusy(chatId, null);
    return;
  }
  if (action.type === 'cameras') {
    await askCameras(chatId, str(action.question) || text);
    return;
  }
  if (action.type === 'reply' || !target) {
    if (action.type === 'reply') assistantText(chatId, str(action.message), validSuggestions(action.suggestions));
    else assistantText(chatId, 'Upload a video first, then I can do that for you.', [UPLOAD]);
    setBusy(chatId, null);
    return;
  }
  let intentText: string;
  if (action.type === 'search') intentText = str(action.query);
  else if (action.type === 'question') intentText = str(action.question);
  else if (action.type === 'summary') intentText = str(action.focus);
  else {
    const kind = action.kind && action.kind in { general: 1, safety: 1, incident: 1, shift: 1 } ? action.kind : 'general';
    intentText = reportFocusText(kind, str(action.focus));
  }
  setBusy(chatId, action.type);
  await runIntent(chatId, action.type, intentText, target);
}

export async function askCameras(chatId: string, question: string, cameraId?: string): Promise<void> {
  const history = getChatState(chatId)
    .messages.flatMap((m) => (m.content.type === 'text' ? [{ role: m.role, text: m.content.text }] : []))
    .slice(-9)
    .slice(0, -1);
  let tz = 'UTC';
  try {
    tz = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    // The default stands.
  }
  const res = await callApi<{ answer?: string; error?: string }>('POST', '/api/cameras/agent', {
    message: question,
    history,
    tz,
    ...(cameraId ? { cameraId } : {}),
  });
  if (res.status === 0) {
    assistantText(chatId, "I couldn't reach Velmora to check your cameras. Check your connection and try again.");
  } else if (!res.ok || typeof res.data?.answer !== 'string' || !res.data.answer) {
    assistantText(chatId, errorText(res.data) ?? "I couldn't check your cameras just now. Try again in a moment.");
  } else {
    assistantText(chatId, res.data.answer);
  }
  setBusy(chatId, null);
}

/** A POST of an intent: the answer's body, or an AskError with the sentence to show. */
async function postJson<T>(path: string, body: unknown): Promise<T> {
  const res = await callApi<T>('POST', path, body);
  if (res.status === 0) throw new AskError("Couldn't reach the server. Check your connection and try again.");
  if (!res.ok || res.data === null || typeof res.data !== 'object') {
    if (res.status === 402) {
      throw new AskError(errorText(res.data) ?? 'Not enough balance for this request.', 'insufficient_balance');
    }
    throw new AskError(
      errorText(res.data) ?? (res.status === 429 ? 'Too many requests. Wait a moment and try again.' : SOMETHING_WRONG),
    );
  }
  return res.data;
}

const RUN_EVENTS: Record<Intent, string> = {
  search: 'search_run',
  question: 'question_asked',
  summary: 'summary_run',
  report: 'report_run',
};

interface SearchResult {
  videoId?: string;
  videoTitle?: string;
  startSec?: number | null;
  endSec?: number | null;
  score?: number | null;
  snippet?: string | null;
}

/** Search results as moments: a result without an end (or ending early) lasts 10 s. */
export function momentsFromResults(results: unknown): Moment[] {
  if (!Array.isArray(results)) return [];
  const out: Moment[] = [];
  for (const r of results as SearchResult[]) {
    if (!r || typeof r.videoId !== 'string' || !r.videoId || typeof r.startSec !== 'number') continue;
    const startSec = r.startSec;
    const endSec = typeof r.endSec === 'number' && r.endSec > startSec ? r.endSec : startSec + 10;
    const m: Moment = { videoId: r.videoId, startSec, endSec };
    if (typeof r.videoTitle === 'string') m.videoTitle = r.videoTitle;
    if (typeof r.score === 'number') m.score = r.score;
    if (typeof r.snippet === 'string' && r.snippet) m.caption = r.snippet.slice(0, 280);
    out.push(m);
  }
  return out;
}

function filtersSet(filters?: SearchFilters): SearchFilters {
  const out: SearchFilters = {};
  if (!filters) return out;
  if (filters.videoId !== undefined) out.videoId = filters.videoId;
  if (filters.minScore !== undefined) out.minScore = filters.minScore;
  if (filters.fromSec !== undefined) out.fromSec = filters.fromSec;
  if (filters.toSec !== undefined) out.toSec = filters.toSec;
  return out;
}

export async function runIntent(
  chatId: string,
  intent: Intent,
  text: string,
  target: TargetVideo,
  filters?: SearchFilters,
): Promise<void> {
  const started = Date.now();
  const set = filtersSet(filters);
  track(RUN_EVENTS[intent], { chatId, videoId: target.videoId, filtered: Object.keys(set).length > 0 });
  try {
    if (isSimulated() && target.videoId.startsWith('sim-')) {
      await runSimulatedIntent(chatId, intent, text, target, set);
      return;
    }
    const indexId = getChatState(chatId).indexId;
    if (!indexId) throw new AskError('This chat has no indexed video yet.');
    if (intent === 'search') {
      const data = await postJson<{ results?: unknown }>(servicePath`/api/indexes/${indexId}/search`, {
        query: text,
        ...set,
      });
      appendMessage(chatId, 'assistant', { type: 'search-results', query: text, hits: momentsFromResults(data.results) });
    } else if (intent === 'question') {
      const data = await postJson<{ answer?: string; clips?: unknown }>(
        servicePath`/api/videos/${target.videoId}/chat`,
        { question: text },
      );
      const clips: Moment[] = (Array.isArray(data.clips) ? data.clips : [])
        .filter((c): c is { start: number; end: number; score?: number } => typeof c?.start === 'number' && typeof c?.end === 'number')
        .slice(0, 4)
        .map((c) => ({
          videoId: target.videoId,
          startSec: c.start,
          endSec: c.end,
          ...(typeof c.score === 'number' ? { score: c.score } : {}),
        }));
      appendFresh(chatId, {
        type: 'answer',
        kind: 'question',
        question: text,
        text: str(data.answer) || "I couldn't find an answer in this video.",
        ...(clips.length ? { clips } : {}),
      });
    } else {
      const prompt = intent === 'report' ? reportPrompt(text) : text;
      const data = await postJson<{ response?: string }>(servicePath`/api/indexes/${indexId}/analyze`, {
        ...(prompt ? { prompt } : {}),
        videoId: target.videoId,
      });
      if (intent === 'report') {
        appendFresh(chatId, {
          type: 'report',
          videoId: target.videoId,
          title: reportTitle(text, target.fileName),
          content: str(data.response),
        });
      } else {
        appendFresh(chatId, { type: 'answer', kind: 'summary', question: text || 'Summarize', text: str(data.response) });
      }
    }
    usageChanged();
  } catch (err) {
    const failure = err instanceof AskError ? err : new AskError(SOMETHING_WRONG);
    track('ask_failed', { chatId, intent, code: failure.code ?? null, ms: Date.now() - started });
    appendMessage(chatId, 'assistant', {
      type: 'error',
      message: failure.message,
      ...(failure.code ? { code: failure.code } : {}),
    });
  } finally {
    setBusy(chatId, null);
  }
}

// ---------------------------------------------------------------------------
// Titles

const titling = new Set<string>();

/** The chat still has the default title, or the name taken from one of its uploads. */
function untitled(chatId: string): boolean {
  const title = chatsStore.find(chatId)?.title;
  if (title === undefined) return false;
  if (title === DEFAULT_CHAT_TITLE) return true;
  return getChatState(chatId).messages.some(
    (m) => m.content.type === 'upload' && cleanFileName(m.content.fileName) === title,
  );
}

export async function suggestTitle(chatId: string, text: string, fileName?: string): Promise<void> {
  if (!hasChatState(chatId) || titling.has(chatId)) return;
  const userTexts = getChatState(chatId).messages.filter((m) => m.role === 'user' && m.content.type === 'text').length;
  if (userTexts > 3 || !untitled(chatId)) return;
  titling.add(chatId);
  try {
    const res = await callApi<{ title?: string }>('POST', servicePath`/api/dashboard-chats/${chatId}/title`, {
      message: text.slice(0, MAX_MESSAGE),
      ...(fileName ? { fileName } : {}),
    });
    const title = res.data?.title;
    if (res.ok && typeof title === 'string' && title.trim() && untitled(chatId)) {
      chatsStore.autoTitledChats.add(chatId);
      await chatsStore.rename(chatId, title);
    }
  } finally {
    titling.delete(chatId);
  }
}

// ---------------------------------------------------------------------------
// Clips and questions waiting for a video

export function addClipToChat(chatId: string, moment: Moment, rangeText: string): void {
  if (getChatState(chatId).state !== 'ready') return;
  track('clip_exported', { chatId, videoId: moment.videoId, lengthSec: Math.round(moment.endSec - moment.startSec) });
  appendMessage(chatId, 'user', { type: 'text', text: `Export clip ${rangeText}` });
  appendMessage(chatId, 'assistant', { type: 'search-results', query: `Clip ${rangeText}`, hits: [moment] });
}

/**
 * A question typed together with an upload is answered once its video is
 * ready, unless the user has moved on since.
 */
export function autoRunPendingText(chatId: string, videoId: string): void {
  const st = getChatState(chatId);
  if (st.state !== 'ready' || st.busy) return;
  const list = st.messages;
  const at = list.findIndex((m) => m.content.type === 'upload' && m.content.videoId === videoId);
  if (at < 0) return;
  const next = list[at + 1];
  if (!next || next.role !== 'user' || next.content.type !== 'text') return;
  const movedOn = list
    .slice(at + 2)
    .some((m) => m.role === 'user' || (m.role === 'assistant' && m.content.type !== 'index-status'));
  if (movedOn) return;
  setBusy(chatId, 'chat');
  void routeMessage(chatId, next.content.text);
}
