// The cameras page's map view: placed cameras with their sight cones, the
// events of the last day the service located (pins) or gave a direction for
// (sight lines), and, on request, the paths of people and vehicles followed
// across cameras.

import { useEffect, useState } from 'react';
import { MapPin as MapPinIcon, Route } from 'lucide-react';
import { router } from '../../session/router';
import { camerasApi } from '../api';
import type { Camera, Journey } from '../types';
import { TileMap, type MapPin, type MapRay } from './TileMap';
import { alertMarks, journeyPaths, lastDay, mapCaption, placedCameras } from './marks';
import { readMovement } from './movement';

export const MAP_ALERTS_MS = 30_000;
const MAP_HEIGHT = 520;

export function CameraMapView({ cameras, onOpenCamera }: { cameras: Camera[]; onOpenCamera: (id: string) => void }) {
  const [marks, setMarks] = useState<{ pins: MapPin[]; rays: MapRay[] }>({ pins: [], rays: [] });
  const [showMovement, setShowMovement] = useState(false);
  const [journeys, setJourneys] = useState<Journey[]>([]);

  useEffect(() => {
    let live = true;
    const load = async () => {
      const res = await camerasApi.alerts({ status: 'all', limit: 100 });
      // A failed load leaves the pins as they were.
      if (!live || !res.ok || !Array.isArray(res.data?.alerts)) return;
      const now = Date.now();
      setMarks(alertMarks(lastDay(res.data.alerts, now), now));
    };
    void load();
    const timer = setInterval(() => void load(), MAP_ALERTS_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (!showMovement) return;
    let live = true;
    void camerasApi.movement('all', { hours: 6 }).then((res) => {
      if (live) setJourneys(res.ok ? readMovement(res.data).journeys : []);
    });
    return () => {
      live = false;
    };
  }, [showMovement]);

  const placed = placedCameras(cameras);
  const { pins, rays } = marks;
  const paths = showMovement ? journeyPaths(journeys) : [];

  return (
    <section className="flex flex-col gap-3" aria-label="Camera map">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="text-sm text-muted" data-testid="map-caption">
          {mapCaption(placed.length, cameras.length, pins.length, rays.length)}
        </p>
        <label className="inline-flex cursor-pointer items-center gap-2 text-sm font-medium text-ink">
          <input
            type="checkbox"
            className="size-4 accent-[var(--accent)]"
            checked={showMovement}
            onChange={(e) => setShowMovement(e.target.checked)}
          />
          <Route className="size-4 text-muted" aria-hidden />
          Show movement (6h)
        </label>
      </div>
      <TileMap
        cameras={placed}
        pins={pins}
        rays={rays}
        paths={paths}
        height={MAP_HEIGHT}
        onSelectCamera={onOpenCamera}
        onSelectAlert={() => router.push('/dashboard/alerts')}
      >
        {placed.length === 0 && (
          <div className="pointer-events-none absolute inset-0 grid place-items-center">
            <p className="inline-flex items-center gap-2 rounded-full bg-surface/95 px-4 py-2 text-sm font-medium text-ink shadow-sm">
              <MapPinIcon className="size-4 text-accent" aria-hidden />
              Open a camera → Location to place it on the map
            </p>
          </div>
        )}
      </TileMap>
      <p className="text-xs leading-relaxed text-muted">
        Pins are events seen by two or more cameras within 3 minutes (their sight lines cross). Dashed lines show the
        direction of an event seen by one camera. Set each camera&apos;s heading and field of view for accurate lines.
      </p>
    </section>
  );
}
