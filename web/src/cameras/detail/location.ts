// Reading the camera panel's location fields: a place, the direction the
// camera faces and how wide it sees.

export const HEADING_ERROR = 'Heading must be a number of degrees.';
const DEFAULT_FOV = 90;

/** The typed place, when both fields hold finite numbers within the globe. */
export function typedPosition(lat: string, lng: string): { latitude: number; longitude: number } | null {
  if (!lat.trim() || !lng.trim()) return null;
  const latitude = Number(lat);
  const longitude = Number(lng);
  if (!Number.isFinite(latitude) || !Number.isFinite(longitude)) return null;
  if (Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return null;
  return { latitude, longitude };
}

/** The field of view as typed; 90 when it is empty, 0 or not a number. */
export function typedFov(text: string): number {
  const n = Number(text);
  return text.trim() && Number.isFinite(n) && n !== 0 ? n : DEFAULT_FOV;
}

/** The heading as typed: none when empty, or an error when it is not a number. */
export function typedHeading(text: string): { heading: number | null } | { error: string } {
  if (!text.trim()) return { heading: null };
  const n = Number(text);
  return Number.isFinite(n) ? { heading: n } : { error: HEADING_ERROR };
}

/** What "Save location" sends, or the error it shows; null while the place is not valid. */
export function locationUpdate(
  fields: { lat: string; lng: string; heading: string; fov: string },
): { latitude: number; longitude: number; heading: number | null; fovDeg: number } | { error: string } | null {
  const place = typedPosition(fields.lat, fields.lng);
  if (!place) return null;
  const heading = typedHeading(fields.heading);
  if ('error' in heading) return heading;
  return { ...place, heading: heading.heading, fovDeg: Math.min(180, Math.max(10, typedFov(fields.fov))) };
}

/** A number for a field: empty for none. */
export const fieldText = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
