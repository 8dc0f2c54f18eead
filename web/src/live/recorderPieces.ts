// The media recorder's way of recording a feed, where WebCodecs is missing: one recorder per
// piece, the next started just before the previous one stops, so no moment falls between them.

import type { PieceEvents, PieceRecorder } from './recording';
import { VIDEO_BITS_PER_SECOND } from './recording';

export const SLICE_MS = 1_000;

function stopRecorder(recorder: MediaRecorder): void {
  if (recorder.state === 'inactive') return;
  try {
    recorder.stop();
  } catch {
    // Stopped on its own meanwhile.
  }
}

interface Running {
  recorder: MediaRecorder;
  /** Marks the piece as ended at its full length. */
  markFull: () => void;
}

/** Starts recording `stream`; throws when the first recorder cannot start. */
export function openMediaRecorder(stream: MediaStream, mime: string, events: PieceEvents): PieceRecorder {
  let current: Running | null = null;
  let gotData = false;
  let ended = false;
  let discarded = false;
  let pieces = 0;
  /** One entry per recorder whose piece has not been handed over yet. */
  const unfinished = new Set<Promise<void>>();

  const begin = (): Running => {
    const recorder = new MediaRecorder(stream, { mimeType: mime, videoBitsPerSecond: VIDEO_BITS_PER_SECOND });
    const index = pieces++;
    const chunks: Blob[] = [];
    let bytes = 0;
    /** Ended at its full length (rather than by the feed stopping or the camera going away). */
    let full = false;
    let handedOver!: () => void;
    const pending = new Promise<void>((resolve) => (handedOver = resolve));
    unfinished.add(pending);
    const done = () => {
      unfinished.delete(pending);
      handedOver();
    };
    recorder.addEventListener('dataavailable', (e) => {
      const data = (e as BlobEvent).data;
      if (!data || data.size === 0) return;
      chunks.push(data);
      bytes += data.size;
      if (!gotData) {
        gotData = true;
        if (!discarded) events.data();
      }
    });
    recorder.addEventListener('error', () => {
      if (!discarded) events.failed();
    });
    recorder.addEventListener('stop', () => {
      if (!discarded) {
        // A whole piece without a byte: this recorder cannot record here.
        if (full && bytes === 0) events.failed();
        else events.piece({ index, blob: new Blob(chunks, { type: recorder.mimeType || mime }), last: !full });
      }
      done();
    });
    try {
      recorder.start(SLICE_MS);
    } catch (err) {
      done();
      throw err;
    }
    return { recorder, markFull: () => (full = true) };
  };

  current = begin();

  const finish = (recorder: MediaRecorder | undefined) => {
    // A recorder that has not given a byte yet is left to end with the camera's tracks:
    // WebKitGTK's, which never writes, can wedge the whole page when it is stopped directly.
    if (recorder && recorder.state !== 'inactive' && gotData) stopRecorder(recorder);
  };

  return {
    cut() {
      if (ended || !current) return;
      const previous = current;
      previous.markFull();
      try {
        current = begin();
      } catch {
        current = null;
        events.failed();
      }
      stopRecorder(previous.recorder);
    },
    stop() {
      if (!ended) {
        ended = true;
        finish(current?.recorder);
      }
      return Promise.all([...unfinished]).then(() => undefined);
    },
    discard() {
      discarded = true;
      ended = true;
      finish(current?.recorder);
    },
    askForData() {
      const recorder = current?.recorder;
      if (gotData || recorder?.state !== 'recording') return;
      try {
        recorder.requestData();
      } catch {
        // The feed's first-data check decides.
      }
    },
  };
}
