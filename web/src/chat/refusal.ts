// How long a refusal under the composer stays: one that names work still going on ("Hold
// on…", "still being indexed", "isn't ready yet") goes as soon as that work ends. Every
// refusal also goes when the user edits the text (ChatView).

import { CHAT_NOT_READY, STILL_BUSY, STILL_INDEXING } from '../asking/ask';
import { isIndexing } from '../asking/targets';
import type { ChatState } from '../chats/types';

/** Whether `sentence` still describes the chat: false once the work it waits for is over. */
export function refusalStands(sentence: string, chat: Pick<ChatState, 'state' | 'busy' | 'messages'>): boolean {
  switch (sentence) {
    case STILL_BUSY:
      return Boolean(chat.busy);
    case STILL_INDEXING:
      return isIndexing(chat.messages);
    case CHAT_NOT_READY:
      return chat.state !== 'ready';
    default:
      return true;
  }
}
