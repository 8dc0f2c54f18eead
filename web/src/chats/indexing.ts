// Polls a chat's video statuses while the service indexes them, and writes
// the outcome into the chat's messages.

import { servicePath } from '../bridge/servicePath';
import { track } from '../telemetry/telemetry';
import { callApi, errorText } from '../bridge/callApi';
import { chatsStore } from './chatsStore';
import { getChatState, nextSeq, refreshChatStatus, updateMessages, usageChanged } from './chatState';
import type { ChatMessage, ChatStatus, LiveSegment } from './types';

export const UNREACHABLE = "Couldn't reach the server. Try again.";

export type VideoStatus = 'UPLOADING' | 'PROCESSING' | 'READY' | 'FAILED' | string;

export interface VideoState {
  id: string;
  status: VideoStatus;
}

export function chatStatusFromVideos(videos: VideoState[]): ChatStatus {
  if (videos.length === 0) return 'idle';
  if (videos.some((v) => v.status === 'UPLOADING' || v.status === 'PROCESSING')) return 'indexing';
  if (videos.some((v) => v.status === 'READY')) return 'ready';
  if (videos.some((v) => v.status === 'FAILED')) return 'failed';
  return 'idle';
}

export async function fetchIndexStatus(
  chatId: string,
): Promise<{ ok: boolean; status: number; videos: VideoState[]; indexId: string | null }> {
  const res = await callApi<{ videos?: VideoState[]; indexId?: string | null }>(
    'GET',
    servicePath`/api/dashboard-chats/${chatId}/status`,
  );
  if (!res.ok) return { ok: false, status: res.status, videos: [], indexId: null };
  return {
    ok: true,
    status: 200,
    videos: Array.isArray(res.data?.videos) ? res.data.videos : [],
    indexId: res.data?.indexId ?? null,
  };
}

function mapped(status: VideoStatus): 'ready' | 'failed' | 'indexing' {
  return status === 'READY' ? 'ready' : status === 'FAILED' ? 'failed' : 'indexing';
}

/** Runs a question typed together with an upload once its video is ready. */
let pendingTextRunner: ((chatId: string, videoId: string) => void) | null = null;

export function setPendingTextRunner(fn: ((chatId: string, videoId: string) => void) | null): void {
  pendingTextRunner = fn;
}

export function applyIndexStatus(chatId: string, videos: VideoState[]): void {
  const st = getChatState(chatId);
  if (st.state !== 'ready') {
    chatsStore.setStatus(chatId, chatStatusFromVideos(videos));
    return;
  }
  const byId = new Map(videos.map((v) => [v.id, v]));
  const withStatus = new Set(
    st.messages.flatMap((m) => (m.content.type === 'index-status' ? [m.content.videoId] : [])),
  );
  const added: ChatMessage[] = [];
  let seq = nextSeq(chatId);
  for (const m of st.messages) {
    const c = m.content;
    if (c.type !== 'upload' || c.state !== 'uploaded' || !c.videoId) continue;
    if (withStatus.has(c.videoId) || !byId.has(c.videoId)) continue;
    withStatus.add(c.videoId);
    added.push({
      seq: seq++,
      role: 'assistant',
      content: { type: 'index-status', videoId: c.videoId, fileName: c.fileName, state: mapped(byId.get(c.videoId)!.status) },
    });
  }
  let changed = added.length > 0;
  const nowReady: string[] = [];
  const updated = st.messages.map((m) => {
    const c = m.content;
    if (c.type === 'live') {
      let touched = false;
      const segments: LiveSegment[] = c.segments.map((s) => {
        if (s.state !== 'indexing' || !s.videoId) return s;
        const v = byId.get(s.videoId);
        const next = v ? mapped(v.status) : 'failed';
        if (next === s.state) return s;
        touched = true;
        return { ...s, state: next };
      });
      if (!touched) return m;
      changed = true;
      return { ...m, content: { ...c, segments } };
    }
    if (c.type === 'index-status' && c.state === 'indexing') {
      if (c.videoId.startsWith('sim-')) {
        changed = true;
        nowReady.push(c.videoId);
        return { ...m, content: { ...c, state: 'ready' as const } };
      }
      const v = byId.get(c.videoId);
      const next = v ? mapped(v.status) : 'failed';
      if (next === 'indexing') return m;
      changed = true;
      track(next === 'ready' ? 'indexing_ready' : 'indexing_failed', { chatId, videoId: c.videoId });
      if (next === 'ready') {
        nowReady.push(c.videoId);
        return { ...m, content: { ...c, state: 'ready' as const } };
      }
      return {
        ...m,
        content: {
          ...c,
          state: 'failed' as const,
          error: v ? 'Indexing failed.' : 'This video is no longer available.',
        },
      };
    }
    return m;
  });
  for (const a of added) if (a.content.type === 'index-status' && a.content.state === 'ready') nowReady.push(a.content.videoId);
  if (changed) {
    updateMessages(chatId, () => [...updated, ...added]);
    usageChanged();
  } else {
    refreshChatStatus(chatId);
  }
  for (const videoId of nowReady) notifyVideoReady(chatId, videoId);
}

/** A video of the chat has just become ready: run a question sent together with it. */
export function notifyVideoReady(chatId: string, videoId: string): void {
  pendingTextRunner?.(chatId, videoId);
}

export const POLL_FIRST_MS = 1_000;
export const POLL_EVERY_MS = 4_000;
export const POLL_MAX_FAILURES = 5;
export const POLL_LIMIT_MS = 7_200_000;

/** The chats whose indexing is being polled, each with the way to stop its watch. */
const watches = new Map<string, () => void>();

export function isWatched(chatId: string): boolean {
  return watches.has(chatId);
}

export function watchIndexing(chatId: string): void {
  if (watches.has(chatId)) return;
  const started = Date.now();
  let failures = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (watches.get(chatId) === stop) watches.delete(chatId);
  };
  watches.set(chatId, stop);
  const poll = async () => {
    timer = null;
    const res = await fetchIndexStatus(chatId);
    // Stopped while the request was out (signed out): its answer belongs to no one.
    if (stopped) return;
    if (res.status === 404) return stop();
    if (res.ok) {
      failures = 0;
      applyIndexStatus(chatId, res.videos);
      if (!res.videos.some((v) => v.status === 'UPLOADING' || v.status === 'PROCESSING')) return stop();
    } else {
      failures += 1;
      if (failures >= POLL_MAX_FAILURES) return stop();
    }
    if (Date.now() - started > POLL_LIMIT_MS) return stop();
    timer = setTimeout(() => void poll(), POLL_EVERY_MS);
  };
  timer = setTimeout(() => void poll(), POLL_FIRST_MS);
}

/** Stops every watch (leaving the signed-in session). */
export function stopAllWatches(): void {
  for (const stop of [...watches.values()]) stop();
}

/** Asks the service to index a failed video again and watches the chat until it settles; the
 *  sentence to show when that could not start, else null. */
export async function retryIndexing(chatId: string, videoId: string): Promise<string | null> {
  const res = await callApi('POST', servicePath`/api/dashboard-chats/${chatId}/videos/${videoId}/retry`);
  if (res.status === 0) return UNREACHABLE;
  if (!res.ok) return errorText(res.data) ?? "Couldn't restart indexing.";
  track('indexing_retried', { chatId, videoId });
  updateMessages(chatId, (list) =>
    list.map((m) => {
      const c = m.content;
      if (c.type !== 'index-status' || c.videoId !== videoId) return m;
      const content = { ...c, state: 'indexing' as const };
      delete content.error;
      return { ...m, content };
    }),
  );
  watchIndexing(chatId);
  return null;
}
