// A camera's live playlist as ffmpeg writes it (a rolling media playlist of short MPEG-TS
// segments), and which of its segments a reader has still to fetch.

export interface Segment {
  /** The segment's media sequence number. */
  seq: number;
  /** Its address relative to the playlist. */
  uri: string;
  /** Its length in seconds. */
  duration: number;
}

export interface MediaPlaylist {
  /** Seconds a segment lasts at most (the playlist's target duration), or null when it names none. */
  target: number | null;
  segments: Segment[];
}

/** The segments of a media playlist with their sequence numbers; null for a text that is not one. */
export function parsePlaylist(text: string): MediaPlaylist | null {
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  if (lines[0] !== '#EXTM3U') return null;
  let seq = 0;
  let target: number | null = null;
  let duration: number | null = null;
  const segments: Segment[] = [];
  for (const line of lines.slice(1)) {
    if (!line) continue;
    if (line.startsWith('#EXT-X-MEDIA-SEQUENCE:')) {
      const n = Number(line.slice('#EXT-X-MEDIA-SEQUENCE:'.length));
      if (Number.isSafeInteger(n) && n >= 0) seq = n;
    } else if (line.startsWith('#EXT-X-TARGETDURATION:')) {
      const n = Number(line.slice('#EXT-X-TARGETDURATION:'.length));
      if (Number.isFinite(n) && n > 0) target = n;
    } else if (line.startsWith('#EXTINF:')) {
      const n = parseFloat(line.slice('#EXTINF:'.length));
      duration = Number.isFinite(n) && n >= 0 ? n : 0;
    } else if (!line.startsWith('#')) {
      // A URI line: the segment the last #EXTINF described (one without it is still a segment).
      segments.push({ seq, uri: line, duration: duration ?? 0 });
      seq += 1;
      duration = null;
    }
  }
  return { target, segments };
}

/**
 * The segments to fetch after the one numbered `last` (-1 before the first): on the first
 * look only the newest, so the picture starts live; later every newer one, in order. A
 * playlist that starts over with lower numbers (its writer was restarted) counts as new from
 * its newest segment on.
 */
export function segmentsAfter(playlist: MediaPlaylist, last: number): Segment[] {
  const { segments } = playlist;
  const newest = segments.at(-1);
  if (!newest) return [];
  if (last < 0 || newest.seq < last) return [newest];
  return segments.filter((s) => s.seq > last);
}
