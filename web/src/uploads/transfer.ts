// The service side of one upload: an upload address, the native transfer to
// cloud storage, and the completion that turns the stored file into a video.
// Also the chat's index, which every upload needs first.

import { uploadFile, type PickedFile } from '../bridge/nativeBridge';
import { callApi, errorText } from '../bridge/callApi';
import { servicePath } from '../bridge/servicePath';
import { getChatState, updateChat } from '../chats/chatState';
import { UNREACHABLE } from '../chats/indexing';

export type UploadErrorCode = 'aborted' | 'insufficient_balance';

export class UploadError extends Error {
  readonly code?: UploadErrorCode;
  readonly storageKey?: string;
  constructor(message: string, code?: UploadErrorCode, storageKey?: string) {
    super(message);
    this.name = 'UploadError';
    this.code = code;
    this.storageKey = storageKey;
  }
}

export const UPLOAD_CANCELLED = 'Upload cancelled.';
export const OUT_OF_MINUTES = "You've used your free indexing minutes. Add balance to keep indexing.";
const TRANSFER_BROKE = 'The upload was interrupted. Check your connection and try again.';

export function cancelled(): UploadError {
  return new UploadError(UPLOAD_CANCELLED, 'aborted');
}

/** Streams a file to its storage address through the shell. */
export async function nativeUpload(
  file: PickedFile,
  url: string,
  onProgress: (fraction: number) => void,
  signal?: AbortSignal,
): Promise<void> {
  try {
    await uploadFile(file, url, onProgress, signal);
  } catch (err) {
    if (signal?.aborted || err === 'aborted') throw cancelled();
    throw new UploadError(typeof err === 'string' && err ? err : TRANSFER_BROKE);
  }
}

export interface UploadVideoOptions {
  indexId: string;
  file: PickedFile;
  durationSec: number | null;
  storageKey?: string;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  onStored?: (storageKey: string) => void;
}

export async function uploadVideo(options: UploadVideoOptions): Promise<{ videoId: string; storageKey: string }> {
  const { indexId, file, durationSec, signal } = options;
  let storageKey = options.storageKey;
  if (!storageKey) {
    const res = await callApi<{ presignedUrl?: string; storageKey?: string }>(
      'POST',
      '/api/upload/presign',
      { indexId, fileName: file.name, mimeType: file.type, fileSizeBytes: file.size },
      signal,
    );
    if (res.status === 0) throw signal?.aborted ? cancelled() : new UploadError(UNREACHABLE);
    const url = res.data?.presignedUrl;
    const key = res.data?.storageKey;
    if (!res.ok || typeof url !== 'string' || !url || typeof key !== 'string' || !key) {
      throw new UploadError(errorText(res.data) ?? "Couldn't start the upload.");
    }
    await nativeUpload(file, url, options.onProgress ?? (() => undefined), signal);
    storageKey = key;
  }
  options.onStored?.(storageKey);
  // Once stored, the upload can no longer be cancelled: no signal here.
  const res = await callApi<{ video?: { id?: string } }>('POST', '/api/upload/complete', {
    indexId,
    storageKey,
    fileName: file.name,
    mimeType: file.type,
    fileSizeBytes: file.size,
    durationSec,
  });
  if (res.status === 0) throw new UploadError(UNREACHABLE, undefined, storageKey);
  if (res.status === 402) throw new UploadError(OUT_OF_MINUTES, 'insufficient_balance', storageKey);
  const videoId = res.data?.video?.id;
  if (!res.ok || typeof videoId !== 'string' || !videoId) {
    throw new UploadError(errorText(res.data) ?? "Couldn't save the video.", undefined, storageKey);
  }
  return { videoId, storageKey };
}

// One index request per chat at a time: two videos dropped into a new chat share it.
const indexRequests = new Map<string, Promise<string>>();

export function ensureChatIndex(chatId: string): Promise<string> {
  const known = getChatState(chatId).indexId;
  if (known) return Promise.resolve(known);
  const running = indexRequests.get(chatId);
  if (running) return running;
  const request = (async () => {
    const res = await callApi<{ indexId?: string }>('POST', servicePath`/api/dashboard-chats/${chatId}/index`);
    if (res.status === 0) throw new UploadError(UNREACHABLE);
    if (res.status === 404) throw new UploadError('This chat no longer exists.');
    const indexId = res.data?.indexId;
    if (!res.ok || typeof indexId !== 'string' || !indexId) {
      throw new UploadError("Couldn't prepare this chat for upload. Try again.");
    }
    updateChat(chatId, (st) => ({ ...st, indexId }));
    return indexId;
  })().finally(() => indexRequests.delete(chatId));
  indexRequests.set(chatId, request);
  return request;
}

