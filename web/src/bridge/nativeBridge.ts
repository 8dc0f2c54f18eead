// Every native command, native event, custom-scheme address and service call
// of the page goes through this module's wrappers (service calls through
// `apiFetch`, re-exported from apiFetch.ts). Only native.ts reads the
// interface the shell injects as `window.__VELMORA__`.

import type { NativeChannel, NativeProtocol, VelmoraNative } from './velmora-native';
import type { CrashReport, CrashSummary, PickedFile, Status, UpdateInfo } from './types';
import { invoke, native } from './native';

export type { ApiReply, CrashReport, CrashSummary, PickedFile, Status, UpdateInfo } from './types';
export { abortError, apiFetch, type ApiFetchOptions } from './apiFetch';

// ---------------------------------------------------------------------------
// Session

export function getStatus(): Promise<Status> {
  return invoke<Status>('status');
}

export function signIn(): Promise<Status> {
  return invoke<Status>('sign_in');
}

export function signOut(): Promise<Status> {
  return invoke<Status>('sign_out');
}

// ---------------------------------------------------------------------------
// Files

export function pickVideos(multiple = false): Promise<PickedFile[]> {
  return invoke<PickedFile[]>('pick_videos', { multiple });
}

type Unsubscribe = () => void;

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  let n: VelmoraNative;
  try {
    n = native();
  } catch (err) {
    return Promise.reject(err);
  }
  return n.listen<T>(event, (e) => handler(e.payload)).then((unlisten) => () => {
    unlisten().catch(() => undefined);
  });
}

export function onFilesDropped(handler: (files: PickedFile[]) => void): Promise<Unsubscribe> {
  return subscribe<PickedFile[]>('files-dropped', (payload) => handler(Array.isArray(payload) ? payload : []));
}

export function onDragState(handler: (over: boolean) => void): Promise<Unsubscribe> {
  return subscribe<{ over?: boolean } | null>('drag-state', (payload) => handler(Boolean(payload?.over)));
}

export function onAuthRequired(handler: () => void): Promise<Unsubscribe> {
  return subscribe<unknown>('auth-required', () => handler());
}

export function uploadFile(
  file: PickedFile,
  url: string,
  onProgress: (fraction: number) => void,
  signal?: AbortSignal,
): Promise<void> {
  // An upload cancelled before it started never reaches the shell.
  if (signal?.aborted) return Promise.reject('aborted');
  let n: VelmoraNative;
  try {
    n = native();
  } catch (err) {
    return Promise.reject(err);
  }
  const channel = new n.Channel<number>((sent) => {
    onProgress(file.size > 0 ? Math.min(1, Number(sent) / file.size) : 1);
  });
  const onAbort = () => {
    invoke('cancel_upload', { fileId: file.id }).catch(() => undefined);
  };
  signal?.addEventListener('abort', onAbort);
  return invoke<unknown>('upload_file', {
    fileId: file.id,
    url,
    contentType: file.type,
    onProgress: channel,
  })
    .then(() => undefined)
    .finally(() => signal?.removeEventListener('abort', onAbort));
}

// ---------------------------------------------------------------------------
// Local video copies

const localVideoUrls = new Map<string, string>();

export async function loadLocalVideos(): Promise<void> {
  try {
    const entries = await invoke<Record<string, string>>('local_videos');
    if (!entries || typeof entries !== 'object') return;
    const next = new Map<string, string>();
    for (const [videoId, path] of Object.entries(entries)) {
      if (typeof path === 'string') next.set(videoId, assetPathUrl(path));
    }
    localVideoUrls.clear();
    for (const [k, v] of next) localVideoUrls.set(k, v);
  } catch {
    // The map stays as it was.
  }
}

export function rememberLocalVideo(file: PickedFile, videoId: string): void {
  try {
    localVideoUrls.set(videoId, assetUrl(file));
  } catch {
    return;
  }
  invoke('remember_local_video', { fileId: file.id, videoId }).catch(() => undefined);
}

export function localVideoUrl(videoId: string): string | null {
  return localVideoUrls.get(videoId) ?? null;
}

// ---------------------------------------------------------------------------
// Addresses

function assetPathUrl(path: string): string {
  return native().convertFileSrc(path, 'asset');
}

export function assetUrl(file: Pick<PickedFile, 'path'>): string {
  return assetPathUrl(file.path);
}

export function mediaUrl(path: string): string {
  return native().convertFileSrc(path, 'velmora-media');
}

const MEDIA_PREFIXES = [
  'velmora-media://localhost/',
  'http://velmora-media.localhost/',
  'https://velmora-media.localhost/',
];

function loopbackPrefix(protocol: NativeProtocol): string | null {
  try {
    const prefix = native().convertFileSrc('', protocol);
    return prefix ? prefix : null;
  } catch {
    return null;
  }
}

export function mediaPathFromUrl(url: string): string | null {
  if (typeof url !== 'string') return null;
  const loopback = loopbackPrefix('velmora-media');
  const prefixes = loopback ? [...MEDIA_PREFIXES, loopback] : MEDIA_PREFIXES;
  for (const prefix of prefixes) {
    if (url.startsWith(prefix)) {
      try {
        return decodeURIComponent(url.slice(prefix.length));
      } catch {
        return null;
      }
    }
  }
  return null;
}

// ---------------------------------------------------------------------------
// Saving and links

export async function saveMedia(path: string, fileName: string): Promise<string | null> {
  const result = await invoke<string | null>('save_media', { path, fileName });
  return result ?? null;
}

export function openExternal(url: string): Promise<null> {
  return invoke<null>('open_external', { url });
}

const DEFAULT_WEBSITE_ORIGIN = 'https://velmora.app';
let websiteOrigin = DEFAULT_WEBSITE_ORIGIN;

export function setWebsiteOrigin(origin: string): void {
  if (typeof origin === 'string' && origin) websiteOrigin = origin;
}

export function getWebsiteOrigin(): string {
  return websiteOrigin;
}

/** The website's host name, as shown in sign-in texts. */
export function websiteDomain(): string {
  try {
    return new URL(websiteOrigin).host;
  } catch {
    return websiteOrigin;
  }
}

export function openWebsite(path: string): Promise<null> {
  return openExternal(websiteOrigin + path);
}

export function installClaudeDesktop(token: string): Promise<unknown> {
  return invoke<unknown>('install_claude_desktop', { token });
}

// ---------------------------------------------------------------------------
// Cameras

const RTSP_PREFIX = 'velmora-rtsp://localhost/';

/**
 * The address a media element plays a camera playlist from. The shell answers
 * "velmora-rtsp://localhost/<id>/stream.m3u8", which WebKitGTK's media player
 * cannot load; the loopback form of the scheme can. The folder's "/" stays a
 * real one, so the player resolves segment names inside the camera's folder.
 */
export function rtspPlaylistUrl(address: string): string {
  if (typeof address !== 'string' || !address.startsWith(RTSP_PREFIX)) return address;
  const base = loopbackPrefix('velmora-rtsp');
  if (!base) return address;
  const rest = address.slice(RTSP_PREFIX.length);
  return base + rest.split('/').map(encodeURIComponent).join('/');
}

/** Connects a network camera; resolves with the playable playlist address. */
export async function rtspStart(cameraId: string, url: string): Promise<string> {
  return rtspPlaylistUrl(await invoke<string>('rtsp_start', { cameraId, url }));
}

export async function rtspStop(cameraId: string): Promise<void> {
  try {
    await invoke('rtsp_stop', { cameraId });
  } catch {
    // Nothing to do: the stream is gone either way.
  }
}

export async function saveSegment(blob: Blob, ext: string): Promise<PickedFile> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return native().invoke('save_segment', bytes, { headers: { 'x-ext': ext } }) as Promise<PickedFile>;
}

// ---------------------------------------------------------------------------
// Crash reports

export function crashReportPending(): Promise<CrashSummary | null> {
  return invoke<CrashSummary | null>('crash_report_pending');
}

export function crashReportPreview(note: string, includeLog: boolean, manual: boolean): Promise<CrashReport> {
  return invoke<CrashReport>('crash_report_preview', { note, includeLog, manual });
}

export function crashReportSend(note: string, includeLog: boolean, manual: boolean): Promise<null> {
  return invoke<null>('crash_report_send', { note, includeLog, manual });
}

export function crashReportDismiss(): Promise<null> {
  return invoke<null>('crash_report_dismiss');
}

// ---------------------------------------------------------------------------
// Updates

export function checkUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>('check_update');
}

/**
 * Installs the release the last check found, reporting progress from 0 to
 * 100. When it works the app restarts and the call never settles. Once it has
 * failed, progress that still arrives is dropped: a failed install must not
 * look like a running one again.
 */
export function installUpdate(onProgress: (percent: number) => void): Promise<void> {
  let settled = false;
  let channel: NativeChannel<unknown>;
  try {
    channel = new (native().Channel)<unknown>((message) => {
      const percent = Number(message);
      if (!settled && Number.isFinite(percent)) onProgress(percent);
    });
  } catch (err) {
    return Promise.reject(err);
  }
  return invoke<unknown>('install_update', { onProgress: channel })
    .then(() => undefined)
    .finally(() => {
      settled = true;
    });
}

// ---------------------------------------------------------------------------
// Diagnostics

export const DIAG_WINDOW_MS = 60_000;
export const DIAG_MAX_LINES = 120;
export const DIAG_MAX_CODE_POINTS = 500;

const limiter = { windowStart: 0, count: 0 };

/** The first `max` code points of `text`; a character is never split. */
export function firstCodePoints(text: string, max: number): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === max) return text.slice(0, end);
    count += 1;
    end += ch.length;
  }
  return text;
}

export function diagLog(tag: string, message: string): void {
  const now = Date.now();
  if (now - limiter.windowStart > DIAG_WINDOW_MS) {
    limiter.windowStart = now;
    limiter.count = 0;
  }
  limiter.count += 1;
  if (limiter.count > DIAG_MAX_LINES) return;
  try {
    invoke('diag_log', { tag, message: firstCodePoints(String(message), DIAG_MAX_CODE_POINTS) }).catch(
      () => undefined,
    );
  } catch {
    // Logging never fails towards its caller.
  }
}

/** Test hook: forget the limiter window. */
export function resetDiagLimiter(): void {
  limiter.windowStart = 0;
  limiter.count = 0;
}

// ---------------------------------------------------------------------------
// Page loads

const RELOAD_KEY = 'velmora-intentional-reload';

export function reloadIntentionally(): void {
  try {
    sessionStorage.setItem(RELOAD_KEY, '1');
  } catch {
    // Ignored: the reload then reads as unexpected.
  }
  window.location.reload();
}

/** Reports the page's load; answers whether the page itself asked for it. */
export function reportPageLoaded(): boolean {
  let intentional = false;
  try {
    intentional = sessionStorage.getItem(RELOAD_KEY) === '1';
    sessionStorage.removeItem(RELOAD_KEY);
  } catch {
    intentional = false;
  }
  invoke('page_loaded', { intentional }).catch(() => undefined);
  return intentional;
}

export const REPORT_PROBLEM_EVENT = 'velmora:report-problem';

export function openReportProblem(): void {
  window.dispatchEvent(new Event(REPORT_PROBLEM_EVENT));
}

/** Commands other modules call directly (pricing, notifications). */
export function openPricing(): Promise<unknown> {
  return invoke('open_pricing');
}

// ---------------------------------------------------------------------------
// Desktop notifications

/** Shows a desktop notification; rejects with the shell's sentence. */
export function notify(title: string, body: string): Promise<null> {
  return invoke<null>('notify', { title, body });
}

/** Whether notifications may be shown; the shell never prompts. */
export function notificationPermission(request: boolean): Promise<unknown> {
  return invoke<unknown>('notification_permission', { request });
}
