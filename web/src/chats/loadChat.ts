// Loading a chat from the service into its state: the messages, repaired
// where a previous run of the page left them unfinished, then the indexing
// state of its videos.

import { servicePath } from '../bridge/servicePath';
import { callApi } from '../bridge/callApi';
import { EMPTY_CHAT_STATE, forgetChatState, getChatState, messageSyncFor, putChatState } from './chatState';
import { activeLiveMessages, messageKey, pendingUploads } from './running';
import { fetchIndexStatus, applyIndexStatus, watchIndexing } from './indexing';
import type { ChatMessage } from './types';

export const INTERRUPTED_UPLOAD = 'This upload was interrupted. Attach the video again.';

const loads = new Map<string, Promise<void>>();

/** Uploads and live feeds that a previous run of the page left unfinished. */
export function repairMessages(chatId: string, messages: ChatMessage[], now = new Date()): ChatMessage[] {
  return messages.map((m) => {
    const c = m.content;
    const key = messageKey(chatId, m.seq);
    if (c.type === 'upload' && c.state === 'uploading' && !pendingUploads.has(key)) {
      return { ...m, content: { ...c, state: 'failed', error: INTERRUPTED_UPLOAD } };
    }
    if (c.type === 'live' && c.state === 'recording' && !activeLiveMessages.has(key)) {
      return {
        ...m,
        content: {
          ...c,
          state: 'stopped',
          endedAt: c.endedAt ?? now.toISOString(),
          segments: (c.segments ?? []).map((s) => (s.state === 'uploading' ? { ...s, state: 'failed' } : s)),
        },
      };
    }
    return m;
  });
}

export function loadChat(chatId: string): Promise<void> {
  // A chat without a state reads as "loading".
  const current = getChatState(chatId).state;
  if (current !== 'loading' && current !== 'error') return Promise.resolve();
  const running = loads.get(chatId);
  if (running) return running;
  const load = (async () => {
    putChatState(chatId, { ...EMPTY_CHAT_STATE, local: {}, stream: {} });
    const res = await callApi<{ chat?: { messages?: ChatMessage[]; indexId?: string | null } }>(
      'GET',
      servicePath`/api/dashboard-chats/${chatId}`,
    );
    if (res.status === 404) {
      putChatState(chatId, { ...getChatState(chatId), state: 'missing' });
      return;
    }
    const chat = res.data?.chat;
    if (!res.ok || !chat) {
      putChatState(chatId, { ...getChatState(chatId), state: 'error' });
      return;
    }
    const loaded = Array.isArray(chat.messages) ? chat.messages : [];
    const sync = messageSyncFor(chatId);
    sync.prime(loaded);
    const repaired = repairMessages(chatId, loaded);
    putChatState(chatId, {
      state: 'ready',
      messages: repaired,
      indexId: chat.indexId ?? null,
      local: {},
      busy: null,
      stream: {},
    });
    sync.sync(repaired);
    const status = await fetchIndexStatus(chatId);
    if (status.ok) {
      applyIndexStatus(chatId, status.videos);
      if (status.videos.some((v) => v.status === 'UPLOADING' || v.status === 'PROCESSING')) watchIndexing(chatId);
    }
  })().finally(() => loads.delete(chatId));
  loads.set(chatId, load);
  return load;
}

export function reloadChat(chatId: string): Promise<void> {
  forgetChatState(chatId);
  return loadChat(chatId);
}
