// What the cameras map draws from the camera list, the alerts of the last
// day and the followed journeys, apart from the drawing.

import type { Alert, Camera, Journey } from '../types';
import { alertGeo } from './geo';
import type { MapCamera, MapPath, MapPin, MapRay } from './TileMap';

const HOUR = 3_600_000;
export const ALERTS_WINDOW_MS = 24 * HOUR;
export const RAYS_WINDOW_MS = 2 * HOUR;
export const MAX_RAYS = 40;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A camera's place on the map, when it has one. */
export function mapCamera(camera: Camera): MapCamera | null {
  if (!isNum(camera.latitude) || !isNum(camera.longitude)) return null;
  return {
    id: camera.id,
    name: camera.name,
    latitude: camera.latitude,
    longitude: camera.longitude,
    heading: isNum(camera.heading) ? camera.heading : null,
    fovDeg: isNum(camera.fovDeg) ? camera.fovDeg : null,
    status: camera.status,
    highlight: (camera.openAlerts ?? 0) > 0,
  };
}

export function placedCameras(cameras: readonly Camera[]): MapCamera[] {
  return cameras.map(mapCamera).filter((c): c is MapCamera => c !== null);
}

const age = (alert: Alert, now: number) => now - Date.parse(alert.createdAt);

/** The alerts created less than a day ago (an unreadable time counts as old). */
export function lastDay(alerts: readonly Alert[], now: number): Alert[] {
  return alerts.filter((a) => age(a, now) < ALERTS_WINDOW_MS);
}

/**
 * Pins for alerts the service located (one per place to 4 decimals and kind)
 * and sight lines for recent ones it could only give a direction for, in the
 * order the alerts came.
 */
export function alertMarks(alerts: readonly Alert[], now: number): { pins: MapPin[]; rays: MapRay[] } {
  const pins: MapPin[] = [];
  const rays: MapRay[] = [];
  const placed = new Set<string>();
  for (const a of alerts) {
    const { geo, location } = alertGeo(a.data);
    if (location) {
      const key = `${location.lat.toFixed(4)},${location.lng.toFixed(4)},${a.kind ?? ''}`;
      if (placed.has(key)) continue;
      placed.add(key);
      const accuracy = location.accuracyM === null ? '' : ` (±${Math.round(location.accuracyM)} m)`;
      pins.push({ id: a.id, lat: location.lat, lng: location.lng, severity: a.severity, title: `${a.title}${accuracy}` });
    } else if (geo && age(a, now) < RAYS_WINDOW_MS && rays.length < MAX_RAYS) {
      rays.push({ id: a.id, lat: geo.lat, lng: geo.lng, bearing: geo.bearing, severity: a.severity, title: a.title });
    }
  }
  return { pins, rays };
}

/** A path for every journey with two or more stops that have a place. */
export function journeyPaths(journeys: readonly Journey[]): MapPath[] {
  const paths: MapPath[] = [];
  for (const j of journeys) {
    const points = (Array.isArray(j.stops) ? j.stops : [])
      .filter((s) => isNum(s.latitude) && isNum(s.longitude))
      .map((s) => ({ lat: s.latitude as number, lng: s.longitude as number }));
    if (points.length >= 2) paths.push({ id: j.id, kind: j.kind === 'vehicle' ? 'vehicle' : 'person', points });
  }
  return paths;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function mapCaption(placed: number, all: number, pins: number, rays: number): string {
  return (
    `${placed}/${all} cameras placed · ${pins} located ${plural(pins, 'event', 'events')} · ` +
    `${rays} sight ${plural(rays, 'line', 'lines')} (last 24h)`
  );
}
