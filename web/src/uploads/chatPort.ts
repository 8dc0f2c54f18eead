// The live feed works on chats only through this adapter.

import {
  accountSummary,
  appendMessage,
  getChatState,
  hasChatState,
  messageSyncFor,
  needBalance,
  updateMessage,
  usageChanged,
} from '../chats/chatState';
import type { MessageSync } from '../chats/messageSync';
import type { ChatMessage, MessageContent } from '../chats/types';
import { balanceShortfall } from '../billing/pricing';
import { watchIndexing } from '../chats/indexing';
import { activeLiveMessages, messageKey } from '../chats/running';
import { ensureChatIndex } from './transfer';

export const chatPort = {
  append(chatId: string, role: ChatMessage['role'], content: MessageContent): number {
    return appendMessage(chatId, role, content);
  },
  update(chatId: string, seq: number, change: (content: MessageContent) => MessageContent): void {
    updateMessage(chatId, seq, (m) => ({ ...m, content: change(m.content) }));
  },
  /**
   * The chat's message writer, kept working after its session's chats end (a live feed that
   * finishes then); its taker ends it with `finish` or `stop`. Null without the chat.
   */
  keepWriter(chatId: string): MessageSync | null {
    if (!hasChatState(chatId)) return null;
    const sync = messageSyncFor(chatId);
    sync.keep();
    return sync;
  },
  message(chatId: string, seq: number): ChatMessage | null {
    return getChatState(chatId).messages.find((m) => m.seq === seq) ?? null;
  },
  setActive(chatId: string, seq: number, active: boolean): void {
    const key = messageKey(chatId, seq);
    if (active) activeLiveMessages.add(key);
    else activeLiveMessages.delete(key);
  },
  ensureIndex: ensureChatIndex,
  watch: watchIndexing,
  /** What is missing to index `seconds` of video; null when enough (or no account is known). */
  shortfall(seconds: number): { message: string; neededUsd: number } | null {
    if (!accountSummary) return null;
    const check = balanceShortfall(accountSummary, seconds);
    return check.ok ? null : { message: check.message, neededUsd: check.neededUsd };
  },
  needBalance,
  usageChanged,
  isReady(chatId: string): boolean {
    return getChatState(chatId).state === 'ready';
  },
};
