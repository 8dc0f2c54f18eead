// Whether a file's first bytes start one of the containers a video file can come in, for a
// file that the web view could not read: a container it cannot play may still be a video the
// service indexes, while other bytes are not a video at all.

import { assetUrl, type PickedFile } from '../bridge/nativeBridge';

/** How many bytes of the file are read. */
export const SNIFF_BYTES = 512;

const ascii = (bytes: Uint8Array, at: number, text: string) =>
  bytes.length >= at + text.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
const starts = (bytes: Uint8Array, at: number, seq: number[]) =>
  bytes.length >= at + seq.length && seq.every((b, i) => bytes[at + i] === b);

// ISO media (MP4, M4V, MOV, 3GP): the type of the first box.
const ISO_BOXES = ['ftyp', 'moov', 'mdat', 'free', 'skip', 'wide', 'pnot'];

export function isVideoContainer(bytes: Uint8Array): boolean {
  if (ISO_BOXES.some((box) => ascii(bytes, 4, box))) return true;
  if (starts(bytes, 0, [0x1a, 0x45, 0xdf, 0xa3])) return true; // Matroska, WebM
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'AVI ')) return true;
  if (starts(bytes, 0, [0x00, 0x00, 0x01, 0xba]) || starts(bytes, 0, [0x00, 0x00, 0x01, 0xb3])) return true; // MPEG
  if (starts(bytes, 0, [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11])) return true; // ASF (WMV)
  if (ascii(bytes, 0, 'FLV')) return true;
  // MPEG transport streams: a sync byte every 188 bytes, or every 192 behind a 4-byte time code.
  const sync = (first: number, step: number) => bytes[first] === 0x47 && (bytes.length <= first + step || bytes[first + step] === 0x47);
  return sync(0, 188) || sync(4, 192);
}

/**
 * False only when the file's first bytes were read and start no video container; a file
 * that cannot be read here counts as a video, and the upload decides.
 */
export async function looksLikeVideo(file: PickedFile): Promise<boolean> {
  try {
    // A plain request (no range, so no preflight); only the first bytes are read.
    const answer = await fetch(assetUrl(file));
    if (!answer.ok || !answer.body) return true;
    const reader = answer.body.getReader();
    const head = new Uint8Array(SNIFF_BYTES);
    let length = 0;
    // An answer that ignores the range is read no further than needed.
    while (length < SNIFF_BYTES) {
      const { done, value } = await reader.read();
      if (done) break;
      const take = Math.min(value.length, SNIFF_BYTES - length);
      head.set(value.subarray(0, take), length);
      length += take;
    }
    void reader.cancel().catch(() => undefined);
    return length === 0 || isVideoContainer(head.subarray(0, length));
  } catch {
    return true;
  }
}
