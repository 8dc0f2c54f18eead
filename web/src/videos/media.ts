// Where a video or a moment plays from: the copy on this computer when the
// shell knows one, else the service's media through the media scheme.

import { localVideoUrl, mediaUrl } from '../bridge/nativeBridge';
import { saveMedia } from '../telemetry/saveMedia';
import { callApi } from '../bridge/callApi';
import { encodeQuery, servicePath } from '../bridge/servicePath';
import type { Moment } from '../chats/types';
import { simTranscript, simVideos } from '../simulation/simulation';

export const MAX_CLIP_SEC = 300;

export interface TranscriptSegment {
  id: string;
  startSec: number;
  endSec: number;
  text: string;
}

export interface VideoDetailsRecord {
  id: string;
  title?: string | null;
  fileName?: string | null;
  status: string;
  durationSec?: number | null;
  fileSizeBytes?: number | null;
  width?: number | null;
  height?: number | null;
  uploadedAt?: string | null;
}

export interface ChatVideo {
  video: VideoDetailsRecord;
  segments: TranscriptSegment[];
}

const isSim = (videoId: string) => videoId.startsWith('sim-');

export function videoStreamPath(videoId: string, download = false): string {
  return servicePath`/api/videos/${videoId}/stream` + (download ? '?download=1' : '');
}

export function videoUrl(videoId: string, download = false): string {
  if (isSim(videoId)) return simVideos.get(videoId)?.url ?? '';
  if (download) return mediaUrl(videoStreamPath(videoId, true));
  return localVideoUrl(videoId) ?? mediaUrl(videoStreamPath(videoId));
}

export function clipPath(moment: Pick<Moment, 'videoId' | 'startSec' | 'endSec'>): string {
  return `/api/videos/clip${encodeQuery({ videoId: moment.videoId, startSec: moment.startSec, endSec: moment.endSec })}`;
}

/** A media fragment that plays only the moment's range of a whole file. */
function withRange(url: string, moment: Pick<Moment, 'startSec' | 'endSec'>): string {
  return `${url}#t=${moment.startSec},${moment.endSec}`;
}

export function clipUrl(moment: Pick<Moment, 'videoId' | 'startSec' | 'endSec'>): string {
  if (isSim(moment.videoId)) {
    const url = simVideos.get(moment.videoId)?.url;
    return url ? withRange(url, moment) : '';
  }
  const local = localVideoUrl(moment.videoId);
  if (local) return withRange(local, moment);
  return mediaUrl(clipPath(moment));
}

export function hasLocalCopy(videoId: string): boolean {
  return isSim(videoId) ? Boolean(simVideos.get(videoId)?.url) : localVideoUrl(videoId) !== null;
}

export async function downloadClip(moment: Pick<Moment, 'videoId' | 'startSec' | 'endSec'>): Promise<void> {
  if (isSim(moment.videoId)) return;
  const name = `clip-${Math.round(moment.startSec)}-${Math.round(moment.endSec)}.mp4`;
  await saveMedia(clipPath(moment), name).catch(() => undefined);
}

export async function fetchChatVideo(chatId: string, videoId: string): Promise<ChatVideo | null> {
  if (isSim(videoId)) {
    const sim = simVideos.get(videoId);
    if (!sim) return null;
    return {
      video: {
        id: sim.id,
        title: sim.name,
        fileName: sim.name,
        status: 'READY',
        durationSec: sim.durationSec,
        uploadedAt: sim.uploadedAt,
      },
      segments: simTranscript(sim.durationSec),
    };
  }
  const res = await callApi<{ video?: VideoDetailsRecord; segments?: TranscriptSegment[] }>(
    'GET',
    servicePath`/api/dashboard-chats/${chatId}/videos/${videoId}`,
  );
  const video = res.data?.video;
  if (!res.ok || !video || typeof video !== 'object') return null;
  return { video, segments: Array.isArray(res.data?.segments) ? res.data.segments : [] };
}
