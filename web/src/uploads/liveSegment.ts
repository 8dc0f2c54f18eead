// One finished piece of a live feed: stored on this computer, sent to cloud
// storage, then registered with the chat as a video of its own.

import { rememberLocalVideo, saveSegment, type PickedFile } from '../bridge/nativeBridge';
import { callApi, errorText } from '../bridge/callApi';
import { servicePath } from '../bridge/servicePath';
import { nativeUpload, UploadError } from './transfer';

export const OUT_OF_BALANCE = 'Your balance ran out, so the live feed stopped.';
const NOT_SAVED = "Couldn't save this part of the feed.";
const NO_SERVER = "Couldn't reach the server.";

export interface LiveSegmentUpload {
  chatId: string;
  indexId: string;
  blob: Blob;
  /** ISO time the piece began. */
  startedAt: string;
  /** The piece's length in seconds, fractions kept. */
  durationSec: number;
  camera: string;
  /** The piece as already stored on this computer, if it was. */
  file?: PickedFile;
}

/** The stored form of a piece: MP4 stays MP4, anything else is WebM. */
export function segmentType(blob: Blob): { mimeType: 'video/mp4' | 'video/webm'; ext: 'mp4' | 'webm' } {
  return blob.type.startsWith('video/mp4') ? { mimeType: 'video/mp4', ext: 'mp4' } : { mimeType: 'video/webm', ext: 'webm' };
}

/** `signal` ends the work between its steps (and the transfer itself) once the feed is abandoned. */
export async function uploadLiveSegment(piece: LiveSegmentUpload, signal?: AbortSignal): Promise<{ videoId: string }> {
  const checkAborted = () => {
    if (signal?.aborted) throw new UploadError(NOT_SAVED);
  };
  const { mimeType, ext } = segmentType(piece.blob);
  let file: PickedFile;
  try {
    file = piece.file ?? (await saveSegment(piece.blob, ext));
  } catch (err) {
    throw new UploadError(typeof err === 'string' && err ? err : NOT_SAVED);
  }

  checkAborted();
  const presign = await callApi<{ presignedUrl?: string; storageKey?: string }>('POST', '/api/upload/presign', {
    indexId: piece.indexId,
    fileName: file.name,
    mimeType,
    fileSizeBytes: file.size,
  });
  if (presign.status === 0) throw new UploadError(NO_SERVER);
  const url = presign.data?.presignedUrl;
  const storageKey = presign.data?.storageKey;
  if (!presign.ok || typeof url !== 'string' || !url || typeof storageKey !== 'string' || !storageKey) {
    throw new UploadError(errorText(presign.data) ?? "Couldn't start the upload.");
  }
  // The stored file's own type may differ in its parameters; storage gets the plain one.
  checkAborted();
  await nativeUpload({ ...file, type: mimeType }, url, () => undefined, signal);
  checkAborted();

  const res = await callApi<{ video?: { id?: string } }>('POST', servicePath`/api/dashboard-chats/${piece.chatId}/live`, {
    storageKey,
    mimeType,
    fileSizeBytes: file.size,
    durationSec: piece.durationSec,
    startedAt: piece.startedAt,
    camera: piece.camera,
  });
  if (res.status === 0) throw new UploadError(NO_SERVER);
  if (res.status === 402) throw new UploadError(OUT_OF_BALANCE, 'insufficient_balance');
  const videoId = res.data?.video?.id;
  if (!res.ok || typeof videoId !== 'string' || !videoId) throw new UploadError(errorText(res.data) ?? NOT_SAVED);
  rememberLocalVideo(file, videoId);
  return { videoId };
}
