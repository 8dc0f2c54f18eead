import { mediaUrl } from '../bridge/nativeBridge';

/** The address of a service picture (snapshot, alert or sighting photo); null for none or one that cannot be shown. */
export function imageUrl(path: string | null | undefined): string | null {
  if (!path) return null;
  try {
    return mediaUrl(path);
  } catch {
    return null;
  }
}
