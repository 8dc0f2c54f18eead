// Saving a video or a clip to the user's disk (the native save dialog), counted once a file was
// written. The count lives here, above the native bridge, which knows nothing of telemetry.

import { saveMedia as saveWithDialog } from '../bridge/nativeBridge';
import { track } from './telemetry';

export async function saveMedia(path: string, fileName: string): Promise<string | null> {
  const result = await saveWithDialog(path, fileName);
  if (result !== null) track('video_downloaded', { kind: path.startsWith('/api/videos/clip') ? 'clip' : 'video' });
  return result;
}
