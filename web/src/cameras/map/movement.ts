// The words of the movement panel and the reading of a movement answer.

import type { Journey, JourneyStop, Movement, MovementSummary } from '../types';
import { relativeTime } from '../../components/relativeTime';

export const MOVEMENT_HOURS = [1, 6, 24, 72] as const;

/** An hour count under a day as hours ("6h"), else as days ("3d"). */
export const hoursLabel = (hours: number) => (hours < 24 ? `${hours}h` : `${hours / 24}d`);

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** A movement answer with its lists and numbers made safe to draw. */
export function readMovement(data: Partial<Movement> | null | undefined): Movement {
  const s = (data?.summary ?? {}) as Partial<MovementSummary>;
  const journeys = (Array.isArray(data?.journeys) ? data.journeys : []).filter(
    (j): j is Journey => Boolean(j) && typeof j === 'object' && typeof j.id === 'string',
  );
  return {
    summary: { people: count(s.people), vehicles: count(s.vehicles), movedBetweenCameras: count(s.movedBetweenCameras) },
    journeys: journeys.map((j) => ({ ...j, stops: Array.isArray(j.stops) ? j.stops : [] })),
  };
}

/** "{people} people · {vehicles} vehicles seen", then the emphasised "{moved} moved between cameras". */
export function summaryParts(summary: MovementSummary): [string, string] {
  const { people, vehicles, movedBetweenCameras } = summary;
  return [
    `${people} ${plural(people, 'person', 'people')} · ${vehicles} ${plural(vehicles, 'vehicle', 'vehicles')} seen · `,
    `${movedBetweenCameras} moved between cameras`,
  ];
}

export function journeyTitle(j: Journey): string {
  if (j.kind !== 'vehicle') return 'Person';
  return j.plate ? `${j.label} · ${j.plate}` : j.label;
}

export function journeyMeta(j: Journey, now = Date.now()): string {
  const n = count(j.cameras);
  return `· ${n} ${plural(n, 'camera', 'cameras')} · ${relativeTime(j.lastAt, now)}`;
}

/** A stop's local time (two-digit hour and minute), then its match as a rounded percentage. */
export function stopTime(stop: JourneyStop): string {
  const at = new Date(stop.firstAt);
  const time = Number.isNaN(at.getTime())
    ? ''
    : at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const match = typeof stop.match === 'number' && Number.isFinite(stop.match) ? ` · ${Math.round(stop.match * 100)}%` : '';
  return time + match;
}
