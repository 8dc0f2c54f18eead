// The full state of every chat opened in this page, and the one road by
// which messages change: updateMessages, which also writes them back.
// Loading a chat from the service is loadChat.ts.

import { useSyncExternalStore } from 'react';
import { chatsStore } from './chatsStore';
import { MessageSync } from './messageSync';
import type { AccountSummary } from '../session/account';
import type { ChatMessage, ChatState, ChatStatus, LocalUpload, MessageContent } from './types';

export const EMPTY_CHAT_STATE: ChatState = Object.freeze({
  state: 'loading',
  messages: [],
  indexId: null,
  local: {},
  busy: null,
  stream: {},
}) as ChatState;

const chatStates = new Map<string, ChatState>();
const listeners = new Set<() => void>();
const syncs = new Map<string, MessageSync>();

function wake(): void {
  for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getChatState(chatId: string): ChatState {
  return chatStates.get(chatId) ?? EMPTY_CHAT_STATE;
}

export function hasChatState(chatId: string): boolean {
  return chatStates.has(chatId);
}

export function useChatState(chatId: string): ChatState {
  const get = () => getChatState(chatId);
  return useSyncExternalStore(subscribe, get, get);
}

export function messageSyncFor(chatId: string): MessageSync {
  let s = syncs.get(chatId);
  if (!s) {
    s = new MessageSync(chatId, {
      onGone: () => updateChat(chatId, (st) => ({ ...st, state: 'missing' })),
      onStored: () => chatsStore.touch(chatId),
    });
    syncs.set(chatId, s);
  }
  return s;
}

/** Replaces a chat's whole state (the loader's road in) and wakes the subscribers. */
export function putChatState(chatId: string, state: ChatState): void {
  chatStates.set(chatId, state);
  wake();
}

/** Forgets a chat's state, so that the next load starts afresh. */
export function forgetChatState(chatId: string): void {
  chatStates.delete(chatId);
  wake();
}

export function updateChat(chatId: string, change: (state: ChatState) => ChatState): void {
  const prev = chatStates.get(chatId);
  if (!prev) return;
  chatStates.set(chatId, change(prev));
  wake();
}

export function updateMessages(chatId: string, change: (messages: ChatMessage[]) => ChatMessage[]): void {
  const prev = chatStates.get(chatId);
  if (!prev) return;
  const messages = change(prev.messages);
  chatStates.set(chatId, { ...prev, messages });
  wake();
  messageSyncFor(chatId).sync(messages);
  refreshChatStatus(chatId);
}

export function updateMessage(chatId: string, seq: number, change: (m: ChatMessage) => ChatMessage): void {
  updateMessages(chatId, (list) => list.map((m) => (m.seq === seq ? change(m) : m)));
}

export function nextSeq(chatId: string): number {
  const list = getChatState(chatId).messages;
  let max = -1;
  for (const m of list) if (m.seq > max) max = m.seq;
  return max + 1;
}

export function appendMessage(chatId: string, role: ChatMessage['role'], content: MessageContent): number {
  const seq = nextSeq(chatId);
  updateMessages(chatId, (list) => [...list, { seq, role, content }]);
  return seq;
}

const LOCAL_DEFAULT: LocalUpload = { progress: 0, phase: 'idle', thumbnail: null, retryable: false };

export function setLocalUpload(chatId: string, seq: number, patch: Partial<LocalUpload> | null): void {
  updateChat(chatId, (st) => {
    const local = { ...st.local };
    if (patch === null) delete local[seq];
    else local[seq] = { ...(local[seq] ?? LOCAL_DEFAULT), ...patch };
    return { ...st, local };
  });
}

export function refreshChatStatus(chatId: string): void {
  const st = chatStates.get(chatId);
  if (!st || st.state !== 'ready') return;
  const states = st.messages
    .map((m) => (m.content.type === 'index-status' ? m.content.state : null))
    .filter((s): s is 'indexing' | 'ready' | 'failed' => s !== null);
  const busyUpload = Object.values(st.local).some((l) => l.phase !== 'idle');
  let status: ChatStatus = 'idle';
  if (busyUpload || states.includes('indexing')) status = 'indexing';
  else if (states.includes('ready')) status = 'ready';
  else if (states.includes('failed')) status = 'failed';
  const listed = chatsStore.find(chatId);
  if (listed && listed.status !== status) chatsStore.setStatus(chatId, status);
}

export function initEmptyChat(chatId: string): void {
  if (chatStates.has(chatId)) return;
  chatStates.set(chatId, { state: 'ready', messages: [], indexId: null, local: {}, busy: null, stream: {} });
  messageSyncFor(chatId).prime([]);
  wake();
}

// Slots the layout fills for the upload and asking code.

let usageChangedHandler: (() => void) | null = null;
let needBalanceHandler: ((neededUsd: number) => void) | null = null;
export let accountSummary: AccountSummary | null = null;

export function setUsageChangedHandler(handler: (() => void) | null): void {
  usageChangedHandler = handler;
}

export function usageChanged(): void {
  usageChangedHandler?.();
}

export function setAccountSummary(summary: AccountSummary | null): void {
  accountSummary = summary;
}

export function setNeedBalanceHandler(handler: ((neededUsd: number) => void) | null): void {
  needBalanceHandler = handler;
}

export function needBalance(neededUsd: number): void {
  needBalanceHandler?.(neededUsd);
}

/** Test hook. */
export function resetChatStates(): void {
  chatStates.clear();
  syncs.clear();
  wake();
}
