import { MAX_CLIP_SEC } from './media';
import { parseTime } from './videos';

export type ClipRange = { ok: true; startSec: number; endSec: number } | { ok: false; error: string };

/** Reads the clip editor's two fields, in the order its sentences are checked. */
export function clipRange(startText: string, endText: string): ClipRange {
  const startSec = parseTime(startText);
  const endSec = parseTime(endText);
  if (startSec === null || endSec === null) return { ok: false, error: 'Enter times as m:ss.' };
  if (endSec <= startSec) return { ok: false, error: 'The end must be later than the start.' };
  if (endSec - startSec > MAX_CLIP_SEC) return { ok: false, error: 'Clips can be up to 5 minutes.' };
  return { ok: true, startSec, endSec };
}
