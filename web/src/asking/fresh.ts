import { messageKey } from '../chats/running';

/** Assistant texts, answers and reports created since the page loaded. */
export const freshMessages = new Set<string>();

export function markFresh(chatId: string, seq: number): void {
  freshMessages.add(messageKey(chatId, seq));
}

export function isFresh(chatId: string, seq: number): boolean {
  return freshMessages.has(messageKey(chatId, seq));
}

export function reportTitle(focus: string, fileName?: string | null): string {
  const f = focus.toLowerCase();
  const kind = f.includes('safety')
    ? 'Safety report'
    : f.includes('incident')
      ? 'Incident report'
      : f.includes('shift')
        ? 'End-of-shift report'
        : 'Video report';
  if (!fileName) return kind;
  const dot = fileName.lastIndexOf('.');
  return `${kind}: ${dot > 0 ? fileName.slice(0, dot) : fileName}`;
}
