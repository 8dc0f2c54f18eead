import type { ChatMessage, Moment } from '../chats/types';

/**
 * Every moment of one video that the chat's searches and answers found,
 * each start and end once, in order of their start.
 */
export function momentsOfVideo(messages: ChatMessage[], videoId: string): Moment[] {
  const seen = new Set<string>();
  const out: Moment[] = [];
  const take = (m: Moment) => {
    if (m.videoId !== videoId) return;
    const key = `${m.startSec}-${m.endSec}`;
    if (seen.has(key)) return;
    seen.add(key);
    out.push(m);
  };
  for (const msg of messages) {
    const c = msg.content;
    if (c.type === 'search-results') c.hits.forEach(take);
    else if (c.type === 'answer') (c.clips ?? []).forEach(take);
  }
  return out.sort((a, b) => a.startSec - b.startSec);
}

/** The position lies inside [start, end) of the moment. */
export function isPlayingMoment(position: number, m: Pick<Moment, 'startSec' | 'endSec'>): boolean {
  return position >= m.startSec && position < m.endSec;
}
