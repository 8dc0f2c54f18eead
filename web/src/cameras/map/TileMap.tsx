// A map drawn by the page itself: 256-pixel tiles of the tile server under
// camera sight cones, sight lines, event pins and followed paths. It zooms
// with its buttons or the wheel, moves when dragged, and, when asked to, picks
// the point that is clicked.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Minus, Plus } from 'lucide-react';
import {
  alongBearing,
  CONE_RADIUS,
  DEFAULT_VIEW,
  fitView,
  fromScreen,
  panBy,
  rayLength,
  round6,
  sectorPath,
  severityColour,
  toScreen,
  visibleTiles,
  zoomAbout,
  type LatLng,
  type MapView,
} from './geo';

export interface MapCamera {
  id: string;
  name: string;
  latitude: number;
  longitude: number;
  heading: number | null;
  fovDeg: number | null;
  status: string;
  highlight?: boolean;
}

export interface MapRay {
  id: string;
  lat: number;
  lng: number;
  bearing: number;
  severity: string;
  title: string;
}

export interface MapPin {
  id: string;
  lat: number;
  lng: number;
  severity: string;
  title: string;
}

export interface MapPath {
  id: string;
  kind: 'person' | 'vehicle';
  points: LatLng[];
}

export interface TileMapProps {
  cameras: MapCamera[];
  rays?: MapRay[];
  pins?: MapPin[];
  paths?: MapPath[];
  onPick?: (point: LatLng) => void;
  picked?: LatLng | null;
  onSelectCamera?: (id: string) => void;
  onSelectAlert?: (id: string) => void;
  height?: number;
  children?: ReactNode;
}

/** A press that moves further than this (|dx| + |dy|, pixels) is a drag, not a click. */
const DRAG_SLOP = 3;
const BEFORE_MEASURE_WIDTH = 800;
const PATH_COLOURS = { vehicle: '#2563eb', person: '#7c3aed' };
const DOT_COLOURS: Record<string, string> = { online: 'bg-emerald-500', error: 'bg-accent' };

interface Press {
  pointer: number;
  x: number;
  y: number;
  from: MapView;
  dragging: boolean;
}

export function TileMap({
  cameras,
  rays = [],
  pins = [],
  paths = [],
  onPick,
  picked = null,
  onSelectCamera,
  onSelectAlert,
  height = 460,
  children,
}: TileMapProps) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  const w = width ?? BEFORE_MEASURE_WIDTH;
  const size = useRef({ w, h: height });
  useLayoutEffect(() => {
    size.current = { w, h: height };
  });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const next = Math.round(el.getBoundingClientRect().width);
      if (next > 0) setWidth(next);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Fitted again when the cameras or their places change, when a picked point
  // comes or goes, and once the width is first known; a resize alone keeps the view.
  const fitKey = `${width !== null}|${picked !== null}|${cameras.map((c) => `${c.id}@${c.latitude},${c.longitude}`).join(';')}`;
  const [fitted, setFitted] = useState<string | null>(null);
  const [view, setView] = useState<MapView>(DEFAULT_VIEW);
  if (fitted !== fitKey) {
    const points: LatLng[] = [
      ...cameras.map((c) => ({ lat: c.latitude, lng: c.longitude })),
      ...pins.map((p) => ({ lat: p.lat, lng: p.lng })),
      ...(picked ? [picked] : []),
    ];
    setFitted(fitKey);
    setView(fitView(points, w, height));
  }

  const zoomBy = (delta: number, anchor?: { x: number; y: number }) =>
    setView((v) => {
      const { w: sw, h: sh } = size.current;
      return zoomAbout(v, sw, sh, anchor ?? { x: sw / 2, y: sh / 2 }, delta);
    });

  // The wheel zooms about the pointer; the listener is not passive so the page does not scroll.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.deltaY === 0) return;
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const anchor = { x: e.clientX - r.left, y: e.clientY - r.top };
      setView((v) => zoomAbout(v, size.current.w, size.current.h, anchor, e.deltaY < 0 ? 1 : -1));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const press = useRef<Press | null>(null);
  const [dragging, setDragging] = useState(false);

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    press.current = { pointer: e.pointerId, x: e.clientX, y: e.clientY, from: view, dragging: false };
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.pointer !== e.pointerId) return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (!p.dragging && Math.abs(dx) + Math.abs(dy) > DRAG_SLOP) {
      p.dragging = true;
      setDragging(true);
    }
    if (p.dragging) setView(panBy(p.from, dx, dy));
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.pointer !== e.pointerId) return;
    press.current = null;
    setDragging(false);
    if (p.dragging || !onPick || !box.current) return;
    const r = box.current.getBoundingClientRect();
    const at = fromScreen(view, w, height, { x: e.clientX - r.left, y: e.clientY - r.top });
    onPick({ lat: round6(at.lat), lng: round6(at.lng) });
  };
  const onPointerCancel = () => {
    press.current = null;
    setDragging(false);
  };

  const screen = (at: LatLng) => toScreen(view, w, height, at);
  const tiles = visibleTiles(view, w, height);
  const rayLen = rayLength(w);
  const cursor = dragging ? 'cursor-grabbing' : onPick ? 'cursor-crosshair' : 'cursor-grab';

  return (
    <div
      ref={box}
      data-testid="tile-map"
      data-zoom={view.zoom}
      className={`relative w-full touch-none select-none overflow-hidden rounded-xl border border-line bg-[#e8e4dc] ${cursor}`}
      style={{ height }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      {tiles.map((t) => (
        <img
          key={t.key}
          src={t.src}
          alt=""
          draggable={false}
          className="pointer-events-none absolute size-64 max-w-none"
          style={{ left: t.left, top: t.top }}
          onError={(e) => {
            // The beige ground shows where a tile cannot be had.
            e.currentTarget.style.visibility = 'hidden';
          }}
        />
      ))}

      <svg className="pointer-events-none absolute inset-0" width={w} height={height} aria-hidden>
        {paths.map((path) => {
          const pts = path.points.map(screen);
          const colour = PATH_COLOURS[path.kind] ?? PATH_COLOURS.person;
          return (
            <g key={path.id} data-path-kind={path.kind}>
              <polyline
                points={pts.map((p) => `${p.x},${p.y}`).join(' ')}
                fill="none"
                stroke={colour}
                strokeWidth={3}
                strokeDasharray="6 4"
                strokeOpacity={0.75}
                strokeLinejoin="round"
              />
              {pts.slice(1).map((p, i) => (
                <circle key={i} cx={p.x} cy={p.y} r={4} fill={colour} />
              ))}
            </g>
          );
        })}
        {cameras.map((c) => {
          if (typeof c.heading !== 'number' || !Number.isFinite(c.heading)) return null;
          const p = screen({ lat: c.latitude, lng: c.longitude });
          const fov = typeof c.fovDeg === 'number' && c.fovDeg > 0 ? c.fovDeg : 90;
          return (
            <path
              key={c.id}
              data-cone={c.id}
              d={sectorPath(p.x, p.y, CONE_RADIUS, c.heading, fov)}
              fill={c.highlight ? 'rgba(217,72,95,0.28)' : 'rgba(17,17,19,0.16)'}
              stroke={c.highlight ? '#d9485f' : 'rgba(17,17,19,0.35)'}
              strokeWidth={1.5}
            />
          );
        })}
        {rays.map((r) => {
          const p = screen({ lat: r.lat, lng: r.lng });
          const end = alongBearing(p.x, p.y, r.bearing, rayLen);
          return (
            <line
              key={r.id}
              data-ray={r.id}
              x1={p.x}
              y1={p.y}
              x2={end.x}
              y2={end.y}
              stroke={severityColour(r.severity)}
              strokeWidth={2.5}
              strokeDasharray="5 4"
              strokeLinecap="round"
            />
          );
        })}
      </svg>

      {cameras.map((c) => {
        const p = screen({ lat: c.latitude, lng: c.longitude });
        return (
          <button
            key={c.id}
            type="button"
            title={c.name}
            data-camera-dot={c.id}
            onClick={() => onSelectCamera?.(c.id)}
            className="absolute flex -translate-x-1/2 flex-col items-center gap-1"
            style={{ left: p.x, top: p.y - 7 }}
          >
            <span
              className={`size-3.5 rounded-full ring-2 ring-white shadow ${DOT_COLOURS[c.status] ?? 'bg-neutral-400'}`}
            />
            <span className="max-w-32 truncate rounded bg-white/90 px-1.5 py-px text-[11px] font-medium text-ink shadow-sm">
              {c.name}
            </span>
          </button>
        );
      })}

      {pins.map((pin) => {
        const p = screen({ lat: pin.lat, lng: pin.lng });
        return (
          <button
            key={pin.id}
            type="button"
            title={pin.title}
            aria-label={pin.title}
            data-pin={pin.id}
            onClick={() => onSelectAlert?.(pin.id)}
            className="absolute -translate-x-1/2 -translate-y-full"
            style={{ left: p.x, top: p.y }}
          >
            <svg width="26" height="34" viewBox="0 0 26 34" aria-hidden className="drop-shadow">
              <path
                d="M13 1C6.4 1 1 6.3 1 12.9 1 21.6 13 33 13 33s12-11.4 12-20.1C25 6.3 19.6 1 13 1z"
                fill={severityColour(pin.severity)}
                stroke="#fff"
                strokeWidth="2"
              />
              <circle cx="13" cy="13" r="4" fill="#fff" />
            </svg>
          </button>
        );
      })}

      {picked &&
        (() => {
          const p = screen(picked);
          return (
            <span
              data-testid="picked-point"
              className="pointer-events-none absolute size-3.5 -translate-x-1/2 -translate-y-1/2 rounded-full bg-accent ring-2 ring-white"
              style={{ left: p.x, top: p.y }}
            />
          );
        })()}

      {children}

      <div className="absolute right-2 top-2 flex flex-col overflow-hidden rounded-lg border border-line bg-surface shadow-sm">
        <button
          type="button"
          aria-label="Zoom in"
          title="Zoom in"
          onClick={() => zoomBy(1)}
          className="grid size-8 place-items-center text-ink transition hover:bg-surface-sunken"
        >
          <Plus className="size-4" aria-hidden />
        </button>
        <button
          type="button"
          aria-label="Zoom out"
          title="Zoom out"
          onClick={() => zoomBy(-1)}
          className="grid size-8 place-items-center border-t border-line text-ink transition hover:bg-surface-sunken"
        >
          <Minus className="size-4" aria-hidden />
        </button>
      </div>
      <span className="pointer-events-none absolute bottom-0 right-0 rounded-tl bg-white/80 px-1.5 py-px text-[10px] text-ink/70">
        © OpenStreetMap contributors
      </span>
    </div>
  );
}
