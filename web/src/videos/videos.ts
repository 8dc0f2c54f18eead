import { servicePath } from '../bridge/servicePath';
import { callApi } from '../bridge/callApi';
import { isSimulated, simVideos } from '../simulation/simulation';

export interface VideoListEntry {
  id: string;
  chatId: string;
  name: string;
  status: string;
  durationSec?: number | null;
  chatTitle?: string | null;
  uploadedAt?: string;
}

/** Seconds as "m:ss", or "h:mm:ss" from one hour up. */
export function formatTime(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** A file size as "1.25 GB", "3.4 MB" or "12 KB"; null for nothing. */
export function formatBytes(bytes: number | null | undefined): string | null {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return null;
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** Reads "90", "1:30" or "1:02:03" as seconds; null for anything else. */
export function parseTime(text: string): number | null {
  const t = text.trim();
  if (!t) return null;
  const parts = t.split(':');
  if (parts.length > 3) return null;
  let total = 0;
  for (const part of parts) {
    const p = part.trim();
    const n = p === '' ? NaN : Number(p);
    if (!Number.isFinite(n) || n < 0) return null;
    total = total * 60 + n;
  }
  return total;
}

/** A range as "m:ss – m:ss". */
export function formatRange(startSec: number, endSec: number): string {
  return `${formatTime(startSec)} – ${formatTime(endSec)}`;
}

export function videoStatusLabel(status: string): string {
  switch (status) {
    case 'UPLOADING':
      return 'Uploading';
    case 'PROCESSING':
      return 'Indexing';
    case 'READY':
      return 'Ready';
    case 'FAILED':
      return 'Failed';
    default:
      return status;
  }
}

export async function listVideos(): Promise<VideoListEntry[] | null> {
  const simulated: VideoListEntry[] = isSimulated()
    ? [...simVideos.values()]
        .sort((a, b) => (a.uploadedAt < b.uploadedAt ? 1 : -1))
        .map((v) => ({
          id: v.id,
          chatId: v.chatId,
          name: v.name,
          status: 'READY',
          durationSec: v.durationSec,
          chatTitle: 'Simulated upload',
          uploadedAt: v.uploadedAt,
        }))
    : [];
  const res = await callApi<{ videos?: VideoListEntry[] }>('GET', '/api/dashboard-videos');
  if (res.ok && Array.isArray(res.data?.videos)) return [...simulated, ...res.data.videos];
  return simulated.length ? simulated : null;
}

export async function deleteVideo(chatId: string, videoId: string): Promise<boolean> {
  if (videoId.startsWith('sim-')) {
    simVideos.delete(videoId);
    return true;
  }
  const res = await callApi('DELETE', servicePath`/api/dashboard-chats/${chatId}/videos/${videoId}`);
  return res.ok;
}
