// The videos of a chat that can be asked about.

import type { ChatMessage } from '../chats/types';

export interface TargetVideo {
  videoId: string;
  fileName: string;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** "Live <camera> HH:MM" (local time of the piece's start). */
export function livePieceName(camera: string, startedAt: string): string {
  const d = new Date(startedAt);
  const time = Number.isNaN(d.getTime()) ? '' : `${two(d.getHours())}:${two(d.getMinutes())}`;
  return `Live ${camera} ${time}`.trimEnd();
}

/** Every ready video, in message order; the default target is the last. */
export function readyVideos(messages: ChatMessage[]): TargetVideo[] {
  const out: TargetVideo[] = [];
  for (const m of messages) {
    const c = m.content;
    if (c.type === 'index-status' && c.state === 'ready') out.push({ videoId: c.videoId, fileName: c.fileName });
    if (c.type === 'live') {
      for (const s of c.segments ?? []) {
        if (s.state === 'ready' && s.videoId) out.push({ videoId: s.videoId, fileName: livePieceName(c.camera, s.startedAt) });
      }
    }
  }
  return out;
}

export function isIndexing(messages: ChatMessage[]): boolean {
  return messages.some((m) => m.content.type === 'index-status' && m.content.state === 'indexing');
}
