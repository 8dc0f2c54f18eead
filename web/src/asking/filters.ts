import type { SearchFilters } from '../simulation/simulation';
import { parseTime } from '../videos/videos';

export type { SearchFilters };

export function countFilters(filters: SearchFilters): number {
  return (['videoId', 'minScore', 'fromSec', 'toSec'] as const).filter((k) => filters[k] !== undefined).length;
}

export type FilterRange = { ok: true; fromSec?: number; toSec?: number } | { ok: false };

/** The time range fields: either may be empty; a filled one must read, and the end follow the start. */
export function readFilterRange(startText: string, endText: string): FilterRange {
  const from = startText.trim() ? parseTime(startText) : undefined;
  const to = endText.trim() ? parseTime(endText) : undefined;
  if (from === null || to === null) return { ok: false };
  if (from !== undefined && to !== undefined && to <= from) return { ok: false };
  return { ok: true, fromSec: from, toSec: to };
}

/** The filters a form applies: a video when one is chosen, a minimum match above 0, the set times. */
export function buildFilters(videoId: string, percent: number, range: { fromSec?: number; toSec?: number }): SearchFilters {
  const out: SearchFilters = {};
  if (videoId) out.videoId = videoId;
  if (percent > 0) out.minScore = percent / 100;
  if (range.fromSec !== undefined) out.fromSec = range.fromSec;
  if (range.toSec !== undefined) out.toSec = range.toSec;
  return out;
}
