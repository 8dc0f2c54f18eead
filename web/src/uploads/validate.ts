import type { PickedFile } from '../bridge/types';

export const MAX_VIDEO_BYTES = 2 * 1024 * 1024 * 1024;
export const NOT_A_VIDEO = "That file isn't a video. Choose an MP4, MOV or similar.";

export function validateVideoFile(file: Pick<PickedFile, 'type' | 'size'>): string | null {
  if (typeof file.type !== 'string' || !file.type.startsWith('video/')) return NOT_A_VIDEO;
  if (file.size === 0) return 'That file is empty.';
  if (file.size > MAX_VIDEO_BYTES) return 'Videos can be up to 2 GB.';
  return null;
}
