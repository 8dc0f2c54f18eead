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
