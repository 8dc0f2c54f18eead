// The cameras map and the movement panel against the mocked interface; map tiles come from
// the harness's stand-in of the tile server.

import assert from 'node:assert/strict';
import { at, camera, list, openCameras } from './cameras-fixtures.mjs';
import { apiCalls, navLines, shot, test, waitUntil } from './harness.mjs';

const MAP_ALERTS = 'GET /api/cameras/alerts?status=all&limit=100';

/** The tiles that cover a map of `w` x `h` pixels centred on a place at a zoom. */
function tilesFor({ lat, lng }, zoom, w, h) {
  const world = 256 * 2 ** zoom;
  const s = Math.sin((lat * Math.PI) / 180);
  const cx = ((lng + 180) / 360) * world;
  const cy = (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * world;
  const left = cx - w / 2;
  const top = cy - h / 2;
  const out = new Set();
  for (let row = Math.floor(top / 256); row <= Math.floor((top + h) / 256); row++) {
    for (let col = Math.floor(left / 256); col <= Math.floor((left + w) / 256); col++) out.add(`/${zoom}/${col}/${row}.png`);
  }
  return out;
}

const alert = (id, minutes, extra) => ({
  id,
  title: 'Person at the fence',
  severity: 'critical',
  status: 'open',
  cameraId: 'cam-a',
  cameraName: 'North gate',
  createdAt: at(minutes),
  kind: 'intrusion',
  ...extra,
});

const journey = (id, kind, stops, extra = {}) => ({
  id,
  kind,
  label: kind === 'vehicle' ? 'Truck' : 'Person',
  cameras: stops.length,
  lastAt: at(10),
  stops: stops.map((s, i) => ({ sightingId: `${id}-${i}`, cameraName: s.name, imagePath: `/api/cameras/sightings/${id}-${i}/image`, firstAt: s.firstAt ?? at(30 - i), ...s })),
  ...extra,
});

test('map view: tiles for the fitted view and its zoom, cones, located pins once per place, recent sight lines, paths', async (env) => {
  const cameras = [
    camera('cam-a', { name: 'North gate', latitude: 12.9716, longitude: 77.5946, heading: 45, fovDeg: 90, openAlerts: 1 }),
    camera('cam-b', { name: 'Dock', latitude: 12.972, longitude: 77.595, heading: 270, fovDeg: 200, status: 'error' }),
    camera('cam-c', { name: 'Lobby' }),
  ];
  const { page, context } = await openCameras(env, {
    api: {
      'GET /api/cameras': list(cameras),
      [MAP_ALERTS]: {
        value: {
          status: 200,
          body: {
            alerts: [
              alert('a1', 20, { data: { location: { lat: 12.9718, lng: 77.5948, accuracyM: 12.4 } } }),
              alert('a2', 25, { data: { location: { lat: 12.97181, lng: 77.59481, accuracyM: 30 } } }),
              alert('a3', 25, { kind: 'loitering', severity: 'warning', data: { location: { lat: 12.97181, lng: 77.59481 } } }),
              alert('a4', 30, { severity: 'info', data: { geo: { lat: 12.9716, lng: 77.5946, bearing: 45 } } }),
              alert('a5', 180, { data: { geo: { lat: 12.972, lng: 77.595, bearing: 200 } } }),
              alert('a6', 30 * 60, { data: { location: { lat: 12.9717, lng: 77.5947 } } }),
            ],
            openCount: 6,
            hasMore: false,
          },
        },
      },
      'GET /api/cameras/groups/all/movement?hours=6': {
        value: {
          status: 200,
          body: {
            summary: { people: 1, vehicles: 1, movedBetweenCameras: 1 },
            journeys: [
              journey('j1', 'vehicle', [
                { name: 'North gate', latitude: 12.9716, longitude: 77.5946 },
                { name: 'Dock', latitude: 12.972, longitude: 77.595 },
              ]),
              journey('j2', 'person', [{ name: 'Dock', latitude: 12.972, longitude: 77.595 }, { name: 'Lobby' }]),
            ],
          },
        },
      },
    },
  });
  await page.getByRole('button', { name: 'Map' }).click();
  const map = page.getByTestId('tile-map');
  await page.getByTestId('map-caption').getByText('2/3 cameras placed · 2 located events · 1 sight line (last 24h)').waitFor();
  assert.equal(await page.locator('[data-pin]').count(), 2);
  assert.deepEqual(await page.locator('[data-pin]').evaluateAll((els) => els.map((e) => e.getAttribute('title'))), [
    'Person at the fence (±12 m)',
    'Person at the fence',
  ]);
  assert.deepEqual(await page.locator('[data-ray]').evaluateAll((els) => els.map((e) => e.getAttribute('data-ray'))), ['a4']);
  assert.equal(await page.locator('[data-cone]').count(), 2);
  assert.equal(await page.locator('[data-cone="cam-a"]').getAttribute('stroke'), '#d9485f', 'open alerts highlight');

  // Tiles: exactly those that cover the fitted view, then those of the next zoom.
  const box = await map.boundingBox();
  const centre = { lat: (12.9716 + 12.972) / 2, lng: (77.5946 + 77.595) / 2 };
  const zoom = Number(await map.getAttribute('data-zoom'));
  assert.equal(zoom, 18);
  const asked = (z) => new Set(context.tileRequests.filter((t) => t.startsWith(`/${z}/`)));
  await waitUntil(() => asked(zoom).size >= tilesFor(centre, zoom, box.width, box.height).size, { message: 'the tiles' });
  assert.deepEqual(asked(zoom), tilesFor(centre, zoom, box.width, box.height));
  assert.equal(context.tileRequests.filter((t) => !t.startsWith(`/${zoom}/`)).length, 0, 'tiles of another zoom');
  await map.getByRole('button', { name: 'Zoom in' }).click();
  await waitUntil(() => asked(19).size >= tilesFor(centre, 19, box.width, box.height).size, { message: 'the tiles at 19' });
  assert.deepEqual(asked(19), tilesFor(centre, 19, box.width, box.height));
  await map.getByRole('button', { name: 'Zoom in' }).click();
  assert.equal(await map.getAttribute('data-zoom'), '19', 'no zoom beyond 19');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 200);
  await waitUntil(async () => (await map.getAttribute('data-zoom')) === '18', { message: 'the wheel zooms out' });

  await page.getByRole('checkbox', { name: 'Show movement (6h)' }).check();
  await waitUntil(async () => (await page.locator('[data-path-kind]').count()) === 1, { message: 'one path' });
  assert.equal(await page.locator('[data-path-kind]').getAttribute('data-path-kind'), 'vehicle');
  await page.waitForTimeout(300);
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'cameras-map');

  await page.locator('[data-camera-dot="cam-b"]').click();
  await page.getByRole('region', { name: 'Dock', exact: true }).getByRole('heading', { name: 'Dock' }).waitFor();
  await page.getByRole('region', { name: 'Dock', exact: true }).getByRole('button', { name: 'Close' }).click();
  await page.locator('[data-pin="a3"]').click();
  await waitUntil(async () => (await navLines(page)).at(-1) === '/dashboard/alerts', { message: 'the alerts page' });

  // The choice of the map survives a new start of the page.
  await page.reload();
  await page.getByRole('link', { name: 'Cameras', exact: true }).click();
  await page.getByTestId('tile-map').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Map' }).getAttribute('aria-pressed'), 'true');
});

test('movement: all cameras or one group, the filters, a plate typed in one go, nothing found and a failure', async (env) => {
  const MOVEMENT = '/api/cameras/groups/all/movement';
  const cameras = [camera('cam-1', { groupId: 'g1', trackPeople: true }), camera('cam-2', { name: 'Lobby' })];
  const { page } = await openCameras(env, {
    api: {
      'GET /api/cameras': list(cameras, { groups: [{ id: 'g1', name: 'Plant 2' }] }),
      [`GET ${MOVEMENT}?hours=6`]: {
        value: {
          status: 200,
          body: {
            summary: { people: 1, vehicles: 2, movedBetweenCameras: 1 },
            journeys: [
              journey('j1', 'vehicle', [{ name: 'North gate', match: 0.914 }, { name: 'Dock', match: null }], { plate: 'KA01AB1234' }),
              journey('j2', 'person', [{ name: 'Lobby' }]),
            ],
          },
        },
      },
      [`GET ${MOVEMENT}?hours=1&kind=person`]: { value: { status: 500, body: { error: 'Movement is busy. Try again.' } } },
    },
  });
  await page.getByRole('button', { name: 'Movement', exact: true }).first().click();
  const panel = page.getByRole('region', { name: 'Movement · all cameras' });
  const description = panel.getByText('People and vehicles followed across cameras.', { exact: false });
  await description.waitFor();
  assert.ok(await description.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the description is cut off');
  await panel.getByTestId('movement-summary').getByText('1 moved between cameras').waitFor();
  assert.equal(await panel.getByTestId('movement-summary').innerText(), '1 person · 2 vehicles seen · 1 moved between cameras');
  const truck = panel.locator('[data-journey="j1"]');
  await truck.getByText('Truck · KA01AB1234').waitFor();
  await truck.getByText('· 2 cameras · 10 min ago').waitFor();
  await truck.getByText(/^\d\d:\d\d( [AP]M)? · 91%$/).waitFor();
  await panel.locator('[data-journey="j2"]').getByText('Person', { exact: true }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'movement-panel');

  const paths = async () => (await apiCalls(page, 'GET')).map((c) => c.path).filter((p) => p.startsWith(MOVEMENT));
  await panel.getByRole('button', { name: '1h' }).click();
  await panel.getByRole('button', { name: 'People' }).click();
  await panel.getByRole('alert').getByText('Movement is busy. Try again.').waitFor();
  await panel.getByRole('button', { name: 'Vehicles' }).click();
  const plate = panel.getByRole('textbox', { name: 'Plate' });
  await plate.pressSequentially('ka 01', { delay: 40 });
  assert.equal(await plate.inputValue(), 'KA 01');
  await waitUntil(async () => (await paths()).some((p) => p.includes('plate=')), { message: 'the plate query' });
  // Tracking is on; a filter with no results says so rather than telling to turn it on.
  await panel.getByText('No vehicle with that plate in this window.').waitFor();
  await plate.fill('');
  await panel.getByText('No vehicles tracked in this window.').waitFor();
  assert.equal(await panel.getByText('Follow people and vehicles', { exact: false }).count(), 0);
  assert.deepEqual((await paths()).slice(0, 5), [
    `${MOVEMENT}?hours=6`,
    `${MOVEMENT}?hours=1`,
    `${MOVEMENT}?hours=1&kind=person`,
    `${MOVEMENT}?hours=1&kind=vehicle`,
    `${MOVEMENT}?hours=1&kind=vehicle&plate=KA%2001`,
  ]);
  await panel.getByRole('button', { name: 'Close' }).click();

  await page.getByRole('region', { name: 'Plant 2' }).getByRole('button', { name: 'Movement' }).click();
  await page.getByRole('region', { name: 'Movement · Plant 2' }).waitFor();
  await waitUntil(async () => (await apiCalls(page, 'GET', '/api/cameras/groups/g1/movement?hours=6')).length === 1, { message: 'the group' });

  // Not a placed camera among them: the map says where to place one.
  await page.getByRole('button', { name: 'Map' }).click();
  await page.getByText('Open a camera → Location to place it on the map').waitFor();
});
