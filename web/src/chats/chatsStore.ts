// The chat list of the sidebar. Rename and delete are optimistic and roll
// back when the service refuses.

import { createStore, useStore } from '../stores/createStore';
import { track } from '../telemetry/telemetry';
import { servicePath } from '../bridge/servicePath';
import { callApi } from '../bridge/callApi';
import { normalizeChatTitle } from './titles';
import type { ChatEntry, ChatStatus } from './types';

export interface ChatsState {
  chats: ChatEntry[];
  loaded: boolean;
}

const store = createStore<ChatsState>({ chats: [], loaded: false });
let lastHydrated: ChatEntry[] | null = null;

function newestFirst(list: ChatEntry[]): ChatEntry[] {
  return [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

function setChats(chats: ChatEntry[]): void {
  store.set({ chats, loaded: true });
}

const autoTitled = new Set<string>();

export const chatsStore = {
  subscribe: store.subscribe,
  getSnapshot: store.get,

  /** Takes the list from an account answer; the same list twice does nothing. */
  hydrate(chats: ChatEntry[]): void {
    if (chats === lastHydrated) return;
    lastHydrated = chats;
    store.setQuiet({ chats: newestFirst(Array.isArray(chats) ? chats : []), loaded: true });
  },

  async create(title?: string): Promise<ChatEntry | null> {
    const res = await callApi<{ chat?: ChatEntry }>('POST', '/api/dashboard-chats', title ? { title } : {});
    const chat = res.data?.chat;
    if (!res.ok || !chat) return null;
    track('chat_created', { chatId: chat.id });
    setChats([chat, ...store.get().chats.filter((c) => c.id !== chat.id)]);
    return chat;
  },

  async rename(id: string, title: string): Promise<boolean> {
    const clean = normalizeChatTitle(title);
    if (!clean) return false;
    const before = store.get().chats.find((c) => c.id === id);
    setChats(store.get().chats.map((c) => (c.id === id ? { ...c, title: clean } : c)));
    const res = await callApi('PATCH', servicePath`/api/dashboard-chats/${id}`, { title: clean });
    if (!res.ok) {
      if (before) setChats(store.get().chats.map((c) => (c.id === id ? before : c)));
      return false;
    }
    return true;
  },

  async remove(id: string): Promise<boolean> {
    const before = store.get().chats.find((c) => c.id === id);
    setChats(store.get().chats.filter((c) => c.id !== id));
    const res = await callApi('DELETE', servicePath`/api/dashboard-chats/${id}`);
    if (res.ok) track('chat_deleted', { chatId: id });
    if (!res.ok && res.status !== 404) {
      const now = store.get().chats;
      if (before && !now.some((c) => c.id === id)) setChats(newestFirst([...now, before]));
      return false;
    }
    return true;
  },

  touch(id: string): void {
    const list = store.get().chats;
    if (!list.some((c) => c.id === id)) return;
    const now = new Date().toISOString();
    setChats(newestFirst(list.map((c) => (c.id === id ? { ...c, updatedAt: now } : c))));
  },

  setStatus(id: string, status: ChatStatus): void {
    const list = store.get().chats;
    const chat = list.find((c) => c.id === id);
    if (!chat || chat.status === status) return;
    setChats(list.map((c) => (c.id === id ? { ...c, status } : c)));
  },

  find(id: string): ChatEntry | undefined {
    return store.get().chats.find((c) => c.id === id);
  },

  autoTitledChats: {
    add: (id: string) => void autoTitled.add(id),
    has: (id: string) => autoTitled.has(id),
    remove: (id: string) => void autoTitled.delete(id),
  },

  /** Test hook. */
  reset(): void {
    lastHydrated = null;
    autoTitled.clear();
    store.setQuiet({ chats: [], loaded: false });
  },
};

export function useChats(): ChatsState {
  return useStore(store);
}
