// Web Mercator maths of the camera map: where a place lies on the world's
// pixel plane at a zoom, which 256-pixel tiles cover a view, how zooming
// about a point and dragging move the view, and the shapes drawn over it
// (sight cones and sight lines, both in compass degrees: 0 points north,
// angles grow clockwise).

export const TILE_SIZE = 256;
export const MIN_ZOOM = 2;
export const MAX_ZOOM = 19;

/**
 * The tile server the map draws from ("/{zoom}/{x}/{y}.png"). It must stay the
 * origin that the window's content policy admits under img-src (the "img-src"
 * entry of make_config in src/main/app_config.cpp); the page loads nothing else
 * from outside.
 */
export const TILE_ORIGIN = 'https://tile.openstreetmap.org';

export interface LatLng {
  lat: number;
  lng: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface MapView {
  centre: LatLng;
  zoom: number;
}

export const DEFAULT_VIEW: MapView = { centre: { lat: 20.5937, lng: 78.9629 }, zoom: 4 };
const SINGLE_POINT_ZOOM = 17;
const FIT_MAX_ZOOM = 18;
const FIT_SHARE = 0.75;

export const worldSize = (zoom: number) => TILE_SIZE * 2 ** zoom;

export const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(zoom)));

/** A place's world pixel at a zoom. */
export function project(lat: number, lng: number, zoom: number): Point {
  const w = worldSize(zoom);
  const s = Math.sin((Math.min(85, Math.max(-85, lat)) * Math.PI) / 180);
  return {
    x: ((lng + 180) / 360) * w,
    y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * w,
  };
}

/** The place at a world pixel; longitudes are brought back into -180..180. */
export function unproject(x: number, y: number, zoom: number): LatLng {
  const w = worldSize(zoom);
  const n = Math.PI - (2 * Math.PI * y) / w;
  return { lat: (Math.atan(Math.sinh(n)) * 180) / Math.PI, lng: wrapLng((x / w) * 360 - 180) };
}

function wrapLng(lng: number): number {
  if (lng >= -180 && lng <= 180) return lng;
  return ((((lng + 180) % 360) + 360) % 360) - 180;
}

/** A view that shows every point with room around them. */
export function fitView(points: readonly LatLng[], width: number, height: number): MapView {
  if (points.length === 0) return { centre: { ...DEFAULT_VIEW.centre }, zoom: DEFAULT_VIEW.zoom };
  if (points.length === 1) return { centre: { lat: points[0].lat, lng: points[0].lng }, zoom: SINGLE_POINT_ZOOM };
  const lats = points.map((p) => p.lat);
  const lngs = points.map((p) => p.lng);
  const north = Math.max(...lats);
  const south = Math.min(...lats);
  const west = Math.min(...lngs);
  const east = Math.max(...lngs);
  const centre = { lat: (north + south) / 2, lng: (west + east) / 2 };
  for (let zoom = FIT_MAX_ZOOM; zoom >= MIN_ZOOM; zoom--) {
    const nw = project(north, west, zoom);
    const se = project(south, east, zoom);
    if (se.x - nw.x < width * FIT_SHARE && se.y - nw.y < height * FIT_SHARE) return { centre, zoom };
  }
  return { centre, zoom: MIN_ZOOM };
}

/** The world pixel of the view's top-left corner. */
export function viewOrigin(view: MapView, width: number, height: number): Point {
  const c = project(view.centre.lat, view.centre.lng, view.zoom);
  return { x: c.x - width / 2, y: c.y - height / 2 };
}

/** Where a place shows inside the view, in pixels from its top-left corner. */
export function toScreen(view: MapView, width: number, height: number, at: LatLng): Point {
  const o = viewOrigin(view, width, height);
  const p = project(at.lat, at.lng, view.zoom);
  return { x: p.x - o.x, y: p.y - o.y };
}

/** The place under a pixel of the view. */
export function fromScreen(view: MapView, width: number, height: number, at: Point): LatLng {
  const o = viewOrigin(view, width, height);
  return unproject(o.x + at.x, o.y + at.y, view.zoom);
}

export interface Tile {
  key: string;
  /** The tile's address on the tile server. */
  src: string;
  left: number;
  top: number;
}

/**
 * The tiles that cover the view: every column and row the view touches, rows
 * beyond the poles left out, columns wrapped around the world.
 */
export function visibleTiles(view: MapView, width: number, height: number, origin = TILE_ORIGIN): Tile[] {
  const o = viewOrigin(view, width, height);
  const count = 2 ** view.zoom;
  const tiles: Tile[] = [];
  const firstCol = Math.floor(o.x / TILE_SIZE);
  const lastCol = Math.floor((o.x + width) / TILE_SIZE);
  const firstRow = Math.floor(o.y / TILE_SIZE);
  const lastRow = Math.floor((o.y + height) / TILE_SIZE);
  for (let row = firstRow; row <= lastRow; row++) {
    if (row < 0 || row >= count) continue;
    for (let col = firstCol; col <= lastCol; col++) {
      const x = ((col % count) + count) % count;
      tiles.push({
        key: `${view.zoom}/${col}/${row}`,
        src: `${origin}/${view.zoom}/${x}/${row}.png`,
        left: col * TILE_SIZE - o.x,
        top: row * TILE_SIZE - o.y,
      });
    }
  }
  return tiles;
}

/**
 * The view after zooming by `delta` about `anchor` (pixels in the view): the
 * place under the anchor stays under it. The same view comes back when the
 * zoom cannot change.
 */
export function zoomAbout(view: MapView, width: number, height: number, anchor: Point, delta: number): MapView {
  const zoom = clampZoom(view.zoom + delta);
  if (zoom === view.zoom) return view;
  const place = fromScreen(view, width, height, anchor);
  const p = project(place.lat, place.lng, zoom);
  const centre = unproject(p.x - anchor.x + width / 2, p.y - anchor.y + height / 2, zoom);
  return { centre, zoom };
}

/** The view moved with a pointer dragged by (dx, dy) pixels. */
export function panBy(view: MapView, dx: number, dy: number): MapView {
  const c = project(view.centre.lat, view.centre.lng, view.zoom);
  const w = worldSize(view.zoom);
  return { centre: unproject(c.x - dx, Math.min(w, Math.max(0, c.y - dy)), view.zoom), zoom: view.zoom };
}

export const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

// ---------------------------------------------------------------------------
// Shapes

const rad = (deg: number) => (deg * Math.PI) / 180;

/** The point `length` pixels from (x, y) along a compass bearing. */
export function alongBearing(x: number, y: number, bearing: number, length: number): Point {
  return { x: x + length * Math.sin(rad(bearing)), y: y - length * Math.cos(rad(bearing)) };
}

export const CONE_RADIUS = 46;

/**
 * An SVG path of a camera's sight cone: the sector from heading − fov/2 to
 * heading + fov/2, drawn the long way round when the field of view is wider
 * than 180 degrees; a whole circle from 360 on.
 */
export function sectorPath(cx: number, cy: number, radius: number, heading: number, fov: number): string {
  const f = (n: number) => Number(n.toFixed(2));
  if (fov >= 360) {
    return `M ${f(cx - radius)} ${f(cy)} A ${radius} ${radius} 0 1 1 ${f(cx + radius)} ${f(cy)} A ${radius} ${radius} 0 1 1 ${f(cx - radius)} ${f(cy)} Z`;
  }
  const a = alongBearing(cx, cy, heading - fov / 2, radius);
  const b = alongBearing(cx, cy, heading + fov / 2, radius);
  const large = fov > 180 ? 1 : 0;
  return `M ${f(cx)} ${f(cy)} L ${f(a.x)} ${f(a.y)} A ${radius} ${radius} 0 ${large} 1 ${f(b.x)} ${f(b.y)} Z`;
}

/** How long a sight line is drawn on a map of this width. */
export function rayLength(width: number): number {
  return Math.min(260, Math.max(80, width / 3));
}

// ---------------------------------------------------------------------------
// Alerts on the map

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export interface AlertGeo {
  /** Where the camera that saw it stands and the direction it was seen in. */
  geo: { lat: number; lng: number; bearing: number } | null;
  /** Where the service located it, seen by two or more cameras. */
  location: { lat: number; lng: number; accuracyM: number | null } | null;
}

/** An alert's place on the map, read from its `data`. */
export function alertGeo(data: unknown): AlertGeo {
  const d = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>;
  const g = (d.geo && typeof d.geo === 'object' ? d.geo : {}) as Record<string, unknown>;
  const l = (d.location && typeof d.location === 'object' ? d.location : {}) as Record<string, unknown>;
  return {
    geo: isNum(g.bearing) && isNum(g.lat) && isNum(g.lng) ? { lat: g.lat, lng: g.lng, bearing: g.bearing } : null,
    location: isNum(l.lat) && isNum(l.lng) ? { lat: l.lat, lng: l.lng, accuracyM: isNum(l.accuracyM) ? l.accuracyM : null } : null,
  };
}

export const SEVERITY_COLOURS: Record<string, string> = {
  critical: '#d9485f',
  warning: '#e0a020',
  info: '#2eb67d',
};

export const severityColour = (severity: string) =>
  Object.prototype.hasOwnProperty.call(SEVERITY_COLOURS, severity) ? SEVERITY_COLOURS[severity] : '#d9485f';
