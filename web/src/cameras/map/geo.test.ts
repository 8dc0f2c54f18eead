import { describe, expect, it } from 'vitest';
import {
  alertGeo,
  alongBearing,
  fitView,
  fromScreen,
  panBy,
  project,
  rayLength,
  sectorPath,
  severityColour,
  toScreen,
  unproject,
  visibleTiles,
  zoomAbout,
  type MapView,
} from './geo';

// 100 m of longitude at the equator.
const M100 = 100 / 111_320;

describe('projection', () => {
  it.each([
    // lat, lng, zoom, x, y
    [0, 0, 0, 128, 128],
    [0, -180, 1, 0, 256],
    [0, 180, 2, 1024, 512],
    [85, 0, 0, 128, 0.0],
  ])('puts %f, %f at zoom %i on the world plane', (lat, lng, zoom, x, y) => {
    const p = project(lat, lng, zoom);
    expect(p.x).toBeCloseTo(x, 6);
    expect(p.y).toBeCloseTo(y, 0);
  });

  it('clamps latitudes beyond 85 degrees instead of running off to infinity', () => {
    expect(project(90, 0, 3)).toEqual(project(85, 0, 3));
    expect(project(-90, 0, 3)).toEqual(project(-85, 0, 3));
  });

  it.each([
    [12.9716, 77.5946, 17],
    [-33.8688, 151.2093, 5],
    [51.5007, -0.1246, 19],
  ])('comes back to %f, %f from its pixel at zoom %i', (lat, lng, zoom) => {
    const p = project(lat, lng, zoom);
    const back = unproject(p.x, p.y, zoom);
    expect(back.lat).toBeCloseTo(lat, 9);
    expect(back.lng).toBeCloseTo(lng, 9);
  });

  it('wraps longitudes past the antimeridian back into the world', () => {
    const w = 256 * 2 ** 3;
    expect(unproject(w + w / 4, w / 2, 3).lng).toBeCloseTo(-90, 9);
    expect(unproject(-w / 4, w / 2, 3).lng).toBeCloseTo(90, 9);
  });
});

describe('fitView', () => {
  it.each([
    ['no point', [], { centre: { lat: 20.5937, lng: 78.9629 }, zoom: 4 }],
    ['one point', [{ lat: 12.97, lng: 77.59 }], { centre: { lat: 12.97, lng: 77.59 }, zoom: 17 }],
    [
      'two points 100 m apart near the equator',
      [
        { lat: 0.001, lng: 10 },
        { lat: 0.001, lng: 10 + M100 },
      ],
      { centre: { lat: 0.001, lng: 10 + M100 / 2 }, zoom: 18 },
    ],
  ])('%s', (_name, points, view) => {
    const got = fitView(points, 800, 460);
    expect(got.zoom).toBe(view.zoom);
    expect(got.centre.lat).toBeCloseTo(view.centre.lat, 9);
    expect(got.centre.lng).toBeCloseTo(view.centre.lng, 9);
  });

  it('picks the highest zoom at which the corners lie within three quarters of the map', () => {
    // Bengaluru to Mysuru: about 125 km apart.
    const points = [
      { lat: 12.9716, lng: 77.5946 },
      { lat: 12.2958, lng: 76.6394 },
    ];
    const { zoom } = fitView(points, 800, 460);
    const span = (z: number) => {
      const nw = project(12.9716, 76.6394, z);
      const se = project(12.2958, 77.5946, z);
      return se.x - nw.x < 600 && se.y - nw.y < 345;
    };
    expect(span(zoom)).toBe(true);
    expect(span(zoom + 1)).toBe(false);
  });

  it('falls back to zoom 2 when even the whole world is too small a map', () => {
    expect(fitView([{ lat: 60, lng: -170 }, { lat: -60, lng: 170 }], 100, 100).zoom).toBe(2);
  });
});

describe('tiles of a view', () => {
  it('covers exactly the columns and rows the view touches, placed against its corner', () => {
    // Centred on world pixel (640, 300) at zoom 2: the corner is at (490, 200).
    const view: MapView = { centre: unproject(640, 300, 2), zoom: 2 };
    const tiles = visibleTiles(view, 300, 200, 'https://tiles.test');
    expect(tiles.map((t) => t.src)).toEqual([
      'https://tiles.test/2/1/0.png',
      'https://tiles.test/2/2/0.png',
      'https://tiles.test/2/3/0.png',
      'https://tiles.test/2/1/1.png',
      'https://tiles.test/2/2/1.png',
      'https://tiles.test/2/3/1.png',
    ]);
    const first = tiles[0];
    expect(first.left).toBeCloseTo(256 - 490, 6);
    expect(first.top).toBeCloseTo(0 - 200, 6);
  });

  it('leaves out rows beyond the poles and wraps columns around the world', () => {
    // A view wider and taller than the whole world at zoom 2, centred on longitude 180.
    const view: MapView = { centre: { lat: 0, lng: 180 }, zoom: 2 };
    const tiles = visibleTiles(view, 1300, 1300, 'https://tiles.test');
    const rows = new Set(tiles.map((t) => Number(t.src.split('/').at(-1)!.replace('.png', ''))));
    expect([...rows].sort()).toEqual([0, 1, 2, 3]);
    const cols = tiles.map((t) => Number(t.src.split('/').at(-2)));
    expect(Math.min(...cols)).toBe(0);
    expect(Math.max(...cols)).toBe(3);
    // Every drawn spot is distinct even where the same tile repeats.
    expect(new Set(tiles.map((t) => t.key)).size).toBe(tiles.length);
  });
});

describe('moving the view', () => {
  const view: MapView = { centre: { lat: 12.9716, lng: 77.5946 }, zoom: 15 };

  it.each([
    ['in at the pointer', { x: 120, y: 380 }, 1],
    ['out at the pointer', { x: 700, y: 40 }, -1],
    ['in at the centre', { x: 400, y: 230 }, 1],
  ])('zooming %s keeps the place under the anchor', (_name, anchor, delta) => {
    const before = fromScreen(view, 800, 460, anchor);
    const next = zoomAbout(view, 800, 460, anchor, delta);
    expect(next.zoom).toBe(view.zoom + delta);
    const after = toScreen(next, 800, 460, before);
    expect(after.x).toBeCloseTo(anchor.x, 6);
    expect(after.y).toBeCloseTo(anchor.y, 6);
  });

  it.each([
    [19, 1],
    [2, -1],
  ])('zooming beyond the limit at %i changes nothing', (zoom, delta) => {
    const edge = { ...view, zoom };
    expect(zoomAbout(edge, 800, 460, { x: 10, y: 10 }, delta)).toBe(edge);
  });

  it('dragging moves the map with the pointer', () => {
    const place = { lat: 12.97, lng: 77.6 };
    const before = toScreen(view, 800, 460, place);
    const after = toScreen(panBy(view, 35, -20), 800, 460, place);
    expect(after.x - before.x).toBeCloseTo(35, 6);
    expect(after.y - before.y).toBeCloseTo(-20, 6);
  });
});

describe('sight cones and sight lines', () => {
  const arcFlag = (path: string) => Number(path.split(' A ')[1].split(' ')[3]);
  const end = (path: string) => path.split(' ').slice(-3, -1).map(Number);

  it.each([
    // heading, fov, long arc, where the arc ends (compass: 0 up, clockwise)
    [0, 90, 0, alongBearing(100, 100, 45, 46)],
    [90, 60, 0, alongBearing(100, 100, 120, 46)],
    [180, 200, 1, alongBearing(100, 100, 280, 46)],
    [270, 180, 0, alongBearing(100, 100, 360, 46)],
  ])('a cone facing %i with a %i-degree view', (heading, fov, large, to) => {
    const path = sectorPath(100, 100, 46, heading, fov);
    expect(path.startsWith('M 100 100 L ')).toBe(true);
    expect(arcFlag(path)).toBe(large);
    const [x, y] = end(path);
    expect(x).toBeCloseTo(to.x, 1);
    expect(y).toBeCloseTo(to.y, 1);
  });

  it('starts a cone facing north at its left edge, above and left of the camera', () => {
    const path = sectorPath(100, 100, 46, 0, 90);
    const [, , , , x, y] = path.split(' ').map(Number);
    expect(x).toBeLessThan(100);
    expect(y).toBeLessThan(100);
  });

  it.each([
    [0, 0, -100],
    [90, 100, 0],
    [180, 0, 100],
    [225, -70.71, 70.71],
  ])('a sight line on bearing %i runs toward (%f, %f)', (bearing, dx, dy) => {
    const p = alongBearing(0, 0, bearing, 100);
    expect(p.x).toBeCloseTo(dx, 1);
    expect(p.y).toBeCloseTo(dy, 1);
  });

  it.each([
    [120, 80],
    [600, 200],
    [1200, 260],
  ])('a sight line on a map %i px wide is %i px long', (width, length) => {
    expect(rayLength(width)).toBe(length);
  });
});

describe('alerts on the map', () => {
  it.each([
    ['nothing', undefined, { geo: null, location: null }],
    ['a direction', { geo: { lat: 1, lng: 2, bearing: 30 } }, { geo: { lat: 1, lng: 2, bearing: 30 }, location: null }],
    ['a direction without bearing', { geo: { lat: 1, lng: 2, bearing: '30' } }, { geo: null, location: null }],
    [
      'a place',
      { location: { lat: 1, lng: 2, accuracyM: 12 } },
      { geo: null, location: { lat: 1, lng: 2, accuracyM: 12 } },
    ],
    ['a place without longitude', { location: { lat: 1 } }, { geo: null, location: null }],
  ])('%s', (_name, data, expected) => {
    expect(alertGeo(data)).toEqual(expected);
  });

  it.each([
    ['critical', '#d9485f'],
    ['warning', '#e0a020'],
    ['info', '#2eb67d'],
    ['urgent', '#d9485f'],
    ['constructor', '#d9485f'],
  ])('severity %s is drawn in %s', (severity, colour) => {
    expect(severityColour(severity)).toBe(colour);
  });
});
