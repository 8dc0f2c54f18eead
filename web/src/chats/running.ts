import type { PickedFile } from '../bridge/types';

export interface UploadHandle {
  file: PickedFile;
  abort: AbortController;
  durationSec?: number | null;
  storageKey?: string;
  /** True while a run of this upload is in progress (a retry waits for it to end). */
  running?: boolean;
}

/** Uploads running (or failed and retryable) in this page, by "chatId:seq". */
export const pendingUploads = new Map<string, UploadHandle>();

/** Live messages recording in this page, by "chatId:seq". */
export const activeLiveMessages = new Set<string>();

export function messageKey(chatId: string, seq: number): string {
  return `${chatId}:${seq}`;
}
