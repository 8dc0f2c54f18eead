// A video attached to a chat: its upload message, the run that probes,
// checks the balance, uploads and completes it, and retry and cancel.

import { rememberLocalVideo, type PickedFile } from '../bridge/nativeBridge';
import { chatsStore } from '../chats/chatsStore';
import {
  accountSummary,
  appendMessage,
  getChatState,
  needBalance,
  nextSeq,
  setLocalUpload,
  updateMessage,
  updateMessages,
  usageChanged,
} from '../chats/chatState';
import { cleanFileName } from '../chats/titles';
import { DEFAULT_CHAT_TITLE, type MessageContent } from '../chats/types';
import { balanceShortfall } from '../billing/pricing';
import { createSimVideo, isSimulated } from '../simulation/simulation';
import { track } from '../telemetry/telemetry';
import { suggestTitle } from '../asking/ask';
import { notifyVideoReady, watchIndexing } from '../chats/indexing';
import { probeVideo } from './probe';
import { messageKey, pendingUploads, type UploadHandle } from '../chats/running';
import { cancelled, ensureChatIndex, UploadError, uploadVideo } from './transfer';
import { NOT_A_VIDEO, validateVideoFile } from './validate';
import { looksLikeVideo } from './sniff';

export const CHAT_NOT_READY = "This chat isn't ready yet. Try again in a moment.";
export const UPLOAD_FAILED = 'Upload failed. Please try again.';

export const SIM_STEP_MS = 110;
export const SIM_SAVING_MS = 600;
export const SIM_READY_MS = 3_500;

type UploadContent = Extract<MessageContent, { type: 'upload' }>;

function patchUpload(chatId: string, seq: number, change: (c: UploadContent) => UploadContent): void {
  updateMessage(chatId, seq, (m) => (m.content.type === 'upload' ? { ...m, content: change(m.content) } : m));
}

/** The upload content without its failure fields. */
function withoutFailure(c: UploadContent): UploadContent {
  const rest = { ...c };
  delete rest.error;
  delete rest.code;
  return rest;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Adds a video to a chat and starts its upload; answers why nothing was attached, or null. */
export function attachVideo(chatId: string, file: PickedFile, text?: string): string | null {
  const refusal = validateVideoFile(file);
  if (refusal) return refusal;
  if (getChatState(chatId).state !== 'ready') return CHAT_NOT_READY;
  const seq = nextSeq(chatId);
  const content: UploadContent = { type: 'upload', fileName: file.name, fileSizeBytes: file.size, state: 'uploading' };
  const trimmed = (text ?? '').trim();
  updateMessages(chatId, (list) => [
    ...list,
    { seq, role: 'user', content },
    ...(trimmed ? [{ seq: seq + 1, role: 'user' as const, content: { type: 'text' as const, text: trimmed } }] : []),
  ]);
  pendingUploads.set(messageKey(chatId, seq), { file, abort: new AbortController() });
  track('upload_started', { chatId, sizeBytes: file.size, mime: file.type, withText: Boolean(trimmed) });
  setLocalUpload(chatId, seq, { progress: 0, phase: 'uploading', retryable: false });
  if (trimmed) void suggestTitle(chatId, trimmed, file.name);
  if (chatsStore.find(chatId)?.title === DEFAULT_CHAT_TITLE) void chatsStore.rename(chatId, cleanFileName(file.name));
  void runUpload(chatId, seq);
  return null;
}

/** Plays an upload locally: 5 % every 110 ms, then "saving" for 600 ms. */
async function playSimulatedUpload(
  chatId: string,
  seq: number,
  signal: AbortSignal,
  isSettled: () => boolean,
): Promise<void> {
  for (let p = 0; p <= 100; p += 5) {
    if (signal.aborted) throw cancelled();
    if (!isSettled()) setLocalUpload(chatId, seq, { progress: p, phase: 'uploading' });
    await sleep(SIM_STEP_MS);
  }
  if (signal.aborted) throw cancelled();
  setLocalUpload(chatId, seq, { progress: 100, phase: 'saving' });
  await sleep(SIM_SAVING_MS);
}

/** A simulated video is indexed by itself a moment after its upload. */
function finishSimulatedIndexing(chatId: string, videoId: string): void {
  setTimeout(() => {
    let changed = false;
    updateMessages(chatId, (list) =>
      list.map((m) => {
        const c = m.content;
        if (c.type !== 'index-status' || c.videoId !== videoId || c.state !== 'indexing') return m;
        changed = true;
        return { ...m, content: { ...c, state: 'ready' as const } };
      }),
    );
    if (changed) notifyVideoReady(chatId, videoId);
  }, SIM_READY_MS);
}

async function transfer(chatId: string, seq: number, handle: UploadHandle, isSettled: () => boolean): Promise<string> {
  if (isSimulated()) {
    await playSimulatedUpload(chatId, seq, handle.abort.signal, isSettled);
    return createSimVideo(chatId, handle.file, handle.durationSec ?? null).id;
  }
  if (accountSummary && handle.durationSec != null && !handle.storageKey) {
    const check = balanceShortfall(accountSummary, handle.durationSec);
    if (!check.ok) {
      needBalance(check.neededUsd);
      throw new UploadError(check.message, 'insufficient_balance');
    }
  }
  const indexId = await ensureChatIndex(chatId);
  let shown = -1;
  const { videoId } = await uploadVideo({
    indexId,
    file: handle.file,
    durationSec: handle.durationSec ?? null,
    storageKey: handle.storageKey,
    signal: handle.abort.signal,
    onProgress: (fraction) => {
      const pct = Math.round(fraction * 100);
      if (isSettled() || pct === shown) return;
      shown = pct;
      setLocalUpload(chatId, seq, { progress: pct, phase: 'uploading' });
    },
    onStored: (storageKey) => {
      handle.storageKey = storageKey;
      if (!isSettled()) setLocalUpload(chatId, seq, { progress: 100, phase: 'saving' });
    },
  });
  return videoId;
}

export async function runUpload(chatId: string, seq: number): Promise<void> {
  const key = messageKey(chatId, seq);
  const handle = pendingUploads.get(key);
  if (!handle || handle.running) return;
  handle.running = true;
  // Progress that arrives after this run ended (late native messages) is ignored.
  let settled = false;
  const isSettled = () => settled;
  const simulated = isSimulated();
  const sizeBytes = handle.file.size;
  // A file that is not a video is sent nowhere, and a retry would not change that.
  let notAVideo = false;
  try {
    if (handle.durationSec === undefined) {
      const probe = await probeVideo(handle.file);
      if (probe.durationSec === null && probe.thumbnail === null && !(await looksLikeVideo(handle.file))) {
        notAVideo = true;
        throw new UploadError(NOT_A_VIDEO);
      }
      handle.durationSec = probe.durationSec;
      setLocalUpload(chatId, seq, { thumbnail: probe.thumbnail });
      if (probe.durationSec !== null) {
        const durationSec = Math.round(probe.durationSec);
        patchUpload(chatId, seq, (c) => ({ ...c, durationSec }));
      }
    }
    const videoId = await transfer(chatId, seq, handle, isSettled);
    settled = true;
    pendingUploads.delete(key);
    if (!simulated) rememberLocalVideo(handle.file, videoId);
    track('upload_completed', {
      chatId,
      videoId,
      sizeBytes,
      durationSec: handle.durationSec == null ? null : Math.round(handle.durationSec),
      simulated,
    });
    setLocalUpload(chatId, seq, { phase: 'idle', retryable: false });
    let fileName = handle.file.name;
    patchUpload(chatId, seq, (c) => {
      fileName = c.fileName;
      return { ...withoutFailure(c), state: 'uploaded', videoId };
    });
    appendMessage(chatId, 'assistant', { type: 'index-status', videoId, fileName, state: 'indexing' });
    if (simulated) {
      finishSimulatedIndexing(chatId, videoId);
    } else {
      usageChanged();
      watchIndexing(chatId);
    }
  } catch (err) {
    settled = true;
    const failure = err instanceof UploadError ? err : new UploadError(UPLOAD_FAILED);
    if (failure.storageKey) handle.storageKey = failure.storageKey;
    track(failure.code === 'aborted' ? 'upload_cancelled' : 'upload_failed', {
      chatId,
      sizeBytes,
      code: failure.code ?? null,
      reachedStorage: Boolean(handle.storageKey),
    });
    handle.abort = new AbortController();
    if (notAVideo) pendingUploads.delete(key);
    setLocalUpload(chatId, seq, { phase: 'idle', retryable: !notAVideo });
    patchUpload(chatId, seq, (c) => ({
      ...withoutFailure(c),
      state: 'failed',
      error: failure.message,
      ...(failure.code === 'insufficient_balance' ? { code: failure.code } : {}),
    }));
  } finally {
    handle.running = false;
  }
}

/** Starts a failed upload again; false when there is nothing to retry (or it already runs). */
export function retryUpload(chatId: string, seq: number): boolean {
  const handle = pendingUploads.get(messageKey(chatId, seq));
  if (!handle || handle.running) return false;
  const message = getChatState(chatId).messages.find((m) => m.seq === seq);
  if (!message || message.content.type !== 'upload' || message.content.state !== 'failed') return false;
  track('upload_retried', { chatId });
  patchUpload(chatId, seq, (c) => ({ ...withoutFailure(c), state: 'uploading' }));
  setLocalUpload(
    chatId,
    seq,
    handle.storageKey
      ? { progress: 100, phase: 'saving', retryable: false }
      : { progress: 0, phase: 'uploading', retryable: false },
  );
  void runUpload(chatId, seq);
  return true;
}

export function cancelUpload(chatId: string, seq: number): void {
  pendingUploads.get(messageKey(chatId, seq))?.abort.abort();
}
