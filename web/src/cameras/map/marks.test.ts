import { describe, expect, it } from 'vitest';
import type { Alert } from '../types';
import { alertMarks, journeyPaths, lastDay, MAX_RAYS } from './marks';

const NOW = Date.parse('2026-03-04T12:00:00Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

function alert(id: string, minutes: number, data: unknown, kind = 'intrusion'): Alert {
  return { id, title: 'Person at the fence', severity: 'critical', status: 'open', cameraId: 'c', createdAt: ago(minutes), kind, data };
}

const at = (lat: number, lng: number, accuracyM?: number) => ({ location: { lat, lng, accuracyM } });
const towards = (bearing: number) => ({ geo: { lat: 1, lng: 2, bearing } });

describe('pins and sight lines from alerts', () => {
  it.each([
    ['the same place to 4 decimals and kind: one pin', [alert('a', 1, at(12.97161, 77.59461)), alert('b', 2, at(12.97164, 77.59458))], ['a']],
    ['the same place, another kind: two pins', [alert('a', 1, at(12.9716, 77.5946)), alert('b', 2, at(12.9716, 77.5946), 'loitering')], ['a', 'b']],
    ['places apart in the fourth decimal: two pins', [alert('a', 1, at(12.9716, 77.5946)), alert('b', 2, at(12.9717, 77.5946))], ['a', 'b']],
  ])('%s', (_name, alerts, ids) => {
    expect(alertMarks(alerts, NOW).pins.map((p) => p.id)).toEqual(ids);
  });

  it('titles a pin with its accuracy in whole metres', () => {
    expect(alertMarks([alert('a', 1, at(1, 2, 12.6))], NOW).pins[0].title).toBe('Person at the fence (±13 m)');
  });

  it('draws sight lines only for alerts under two hours old without a place, at most 40', () => {
    const alerts = [
      alert('old', 180, towards(10)),
      alert('placed', 5, { ...towards(10), ...at(1, 2) }),
      ...Array.from({ length: 45 }, (_, i) => alert(`r${i}`, 10, towards(i))),
    ];
    const { rays, pins } = alertMarks(alerts, NOW);
    expect(rays).toHaveLength(MAX_RAYS);
    expect(rays[0]).toMatchObject({ id: 'r0', bearing: 0 });
    expect(rays.some((r) => r.id === 'old' || r.id === 'placed')).toBe(false);
    expect(pins.map((p) => p.id)).toEqual(['placed']);
  });

  it('keeps the alerts of the last day, an unreadable time counting as old', () => {
    const alerts = [alert('fresh', 60, null), alert('stale', 25 * 60, null), { ...alert('odd', 0, null), createdAt: 'soon' }];
    expect(lastDay(alerts, NOW).map((a) => a.id)).toEqual(['fresh']);
  });
});

describe('paths of journeys', () => {
  const stop = (lat: number | null, lng: number | null) => ({ sightingId: 's', cameraName: 'Gate', firstAt: ago(1), latitude: lat, longitude: lng });

  it('follows the placed stops of journeys with two or more of them', () => {
    const paths = journeyPaths([
      { id: 'j1', kind: 'vehicle', label: 'Truck', cameras: 3, lastAt: ago(1), stops: [stop(1, 2), stop(null, null), stop(3, 4)] },
      { id: 'j2', kind: 'person', label: 'Person', cameras: 2, lastAt: ago(1), stops: [stop(1, 2), stop(null, 4)] },
    ]);
    expect(paths).toEqual([{ id: 'j1', kind: 'vehicle', points: [{ lat: 1, lng: 2 }, { lat: 3, lng: 4 }] }]);
  });
});
