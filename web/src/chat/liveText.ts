import type { LiveSegment, MessageContent } from '../chats/types';

type LiveContent = Extract<MessageContent, { type: 'live' }>;

/** A piece length as "5 min" from a minute up, else "30s". */
export function pieceLength(seconds: number): string {
  return seconds >= 60 ? `${Math.round(seconds / 60)} min` : `${seconds}s`;
}

/** Elapsed time as h:mm:ss, or m:ss under an hour. */
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const count = (segments: LiveSegment[], states: LiveSegment['state'][]) =>
  segments.filter((s) => states.includes(s.state)).length;

export function liveSummary(content: Pick<LiveContent, 'segments' | 'skipped' | 'segmentSec'>): string {
  const segments = content.segments ?? [];
  const parts = [`${count(segments, ['ready'])} indexed`];
  const onTheWay = count(segments, ['uploading', 'indexing']);
  if (onTheWay) parts.push(`${onTheWay} on the way`);
  if (content.skipped) parts.push(`${content.skipped} quiet ${content.skipped === 1 ? 'piece' : 'pieces'} skipped`);
  const failed = count(segments, ['failed']);
  if (failed) parts.push(`${failed} failed`);
  parts.push(`every ${pieceLength(content.segmentSec)}`);
  return parts.join(' · ');
}
