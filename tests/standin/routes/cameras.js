'use strict';
// Cameras, their frames and heartbeats, and the alerts they raise, kept in memory.
//
//   GET/POST /api/cameras, GET/PATCH/DELETE /api/cameras/:id
//   POST /api/cameras/:id/frames       {image: JPEG data address, hostId} -> {summary, alerts}
//   POST /api/cameras/:id/heartbeat    {hostId, status, detail?}
//   GET  /api/cameras/alerts?status=open|all|..&cameraId=..&before=ISO&limit=n
//   PATCH /api/cameras/alerts/:id      {status}
//   GET  /api/cameras/geocode?q=text       places of a small built-in gazetteer whose name holds the text
//   GET  /api/cameras/groups/:id/movement?hours=&kind=&plate=
//        the sightings of the group's cameras (or of every camera for "all") as journeys
//   POST/DELETE people, groups, read-plates, test-discord: small fixed answers
//
// A frame or heartbeat from a computer other than the camera's host is refused with 409
// (code "wrong_host"); a removed camera answers 404. Scripted 409 "too_fast", 429 and 500
// answers come from /__standin/script rules.
//
// Test control:
//   GET  /__standin/cameras              {cameras, frames: [{cameraId, hostId, bytes, width, height, at}], heartbeats}
//        (a frame's width and height are its JPEG's, null when it names none)
//   POST /__standin/cameras/frame-answer {cameraId?, summary?, alerts?: [{title, severity?, detail?}]}
//        what the next frame (of that camera, or of any) answers; alerts are raised then
//   POST /__standin/cameras/alerts       {cameraId, title, severity?, detail?, status?, kind?, data?} raises one now
//   POST /__standin/cameras/sightings    {cameraId, kind: "person"|"vehicle", track?, label?, plate?, match?,
//        minutesAgo?} records that a camera saw someone; sightings of one track form a journey

const crypto = require('node:crypto');
const { sendJson, sendError } = require('../lib/http');

const WORKFLOWS = {
  ppe: 'PPE check', hazards: 'Fire & hazards', intrusion: 'Intrusion', abandoned_object: 'Unattended bags',
  traffic_helmet: 'Rider helmets', illegal_parking: 'Illegal parking', unauthorized_access: 'Face access',
  loitering: 'Loitering', crowd: 'Crowd limit', fall: 'Person down',
};
const SEVERITIES = ['critical', 'warning', 'info'];
const ALERT_STATUSES = ['open', 'acknowledged', 'resolved'];
const DATA_JPEG = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/;

// Letters and digits only, like the service's ids (the media paths admit no other).
const newId = (prefix) => `${prefix}${crypto.randomBytes(6).toString('hex')}`;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The picture size a JPEG data address names in its frame header; nulls when it has none.
function jpegSize(address) {
  const b = Buffer.from(address.slice(address.indexOf(',') + 1), 'base64');
  for (let i = 2; i + 9 <= b.length && b[i] === 0xff;) {
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return { width: b.readUInt16BE(i + 7), height: b.readUInt16BE(i + 5) };
    i += 2 + b.readUInt16BE(i + 2);
  }
  return { width: null, height: null };
}

function makeStore() {
  return {
    cameras: new Map(), // id -> camera record
    people: new Map(), // camera id -> [{id, name, list, photos}]
    groups: new Map(), // id -> {id, name}
    alerts: [], // newest last
    frames: [],
    heartbeats: [],
    answers: [], // [{cameraId?, summary?, alerts?}]
    sightings: [], // [{id, cameraId, kind, track, label, plate, match, at}]
  };
}

// Places the geocoder knows (the service asks a real geocoder).
const PLACES = [
  { lat: 12.9716, lng: 77.5946, label: 'Bengaluru, Karnataka, India' },
  { lat: 12.9756, lng: 77.6066, label: 'MG Road, Bengaluru, Karnataka, India' },
  { lat: 12.2958, lng: 76.6394, label: 'Mysuru, Karnataka, India' },
  { lat: 19.076, lng: 72.8777, label: 'Mumbai, Maharashtra, India' },
  { lat: 52.52, lng: 13.405, label: 'Berlin, Germany' },
  { lat: 51.5072, lng: -0.1276, label: 'London, United Kingdom' },
];
const KINDS = ['person', 'vehicle'];
const HOUR_MS = 3_600_000;
const normalizePlate = (text) => String(text).toUpperCase().replace(/[^A-Z0-9]/g, '');

function register(router, { state }) {
  const store = () => state.area('cameras', makeStore);

  const openCount = (cameraId) =>
    store().alerts.filter((a) => a.status === 'open' && (!cameraId || a.cameraId === cameraId)).length;

  const view = (camera) => ({ ...camera, openAlerts: openCount(camera.id) });

  function raise(camera, { title, severity, detail, status, kind, data }) {
    const alert = {
      id: newId('alert'),
      title: String(title || 'Something happened'),
      detail: detail === undefined ? null : String(detail),
      severity: SEVERITIES.includes(severity) ? severity : 'warning',
      status: ALERT_STATUSES.includes(status) ? status : 'open',
      cameraId: camera.id,
      cameraName: camera.name,
      imagePath: null,
      createdAt: new Date().toISOString(),
      delivered: false,
      deliveryError: null,
      kind: typeof kind === 'string' ? kind : 'rule',
      data: isObject(data) ? data : null,
    };
    alert.imagePath = `/api/cameras/alerts/${alert.id}/image`;
    store().alerts.push(alert);
    camera.lastAlertAt = alert.createdAt;
    return alert;
  }

  // The camera of a frame or heartbeat, or an answer already sent.
  function hosted(res, params, json) {
    const camera = store().cameras.get(params.id);
    if (!camera) {
      sendError(res, 404, 'This camera no longer exists.', 'not_found');
      return null;
    }
    if (!isObject(json) || typeof json.hostId !== 'string' || json.hostId !== camera.hostId) {
      sendError(res, 409, 'Another computer watches this camera now.', 'wrong_host');
      return null;
    }
    return camera;
  }

  // Control first: these paths never reach the service routes.
  router.add('GET', '/__standin/cameras', ({ res }) => {
    const s = store();
    sendJson(res, 200, { cameras: [...s.cameras.values()].map(view), frames: s.frames, heartbeats: s.heartbeats });
  });
  router.add('POST', '/__standin/cameras/frame-answer', ({ res, json }) => {
    if (!isObject(json)) return sendError(res, 400, 'Send a JSON object.');
    store().answers.push(json);
    sendJson(res, 200, { queued: store().answers.length });
  });
  router.add('POST', '/__standin/cameras/alerts', ({ res, json }) => {
    const camera = isObject(json) && store().cameras.get(json.cameraId);
    if (!camera) return sendError(res, 404, 'No such camera.');
    sendJson(res, 200, { alert: raise(camera, json) });
  });

  router.add('POST', '/__standin/cameras/sightings', ({ res, json }) => {
    const camera = isObject(json) && store().cameras.get(json.cameraId);
    if (!camera) return sendError(res, 404, 'No such camera.');
    if (!KINDS.includes(json.kind)) return sendError(res, 400, 'kind is "person" or "vehicle".');
    const sighting = {
      id: newId('sig'),
      cameraId: camera.id,
      kind: json.kind,
      track: typeof json.track === 'string' ? json.track : newId('trk'),
      label: typeof json.label === 'string' ? json.label : json.kind === 'vehicle' ? 'Vehicle' : 'Person',
      plate: typeof json.plate === 'string' ? normalizePlate(json.plate) : null,
      match: typeof json.match === 'number' ? json.match : null,
      at: new Date(Date.now() - (Number(json.minutesAgo) || 0) * 60_000).toISOString(),
    };
    store().sightings.push(sighting);
    sendJson(res, 200, { sighting });
  });

  router.add('GET', '/api/cameras', ({ res }) => {
    const s = store();
    const cameras = [...s.cameras.values()].map(view);
    const today = new Date().toISOString().slice(0, 10);
    sendJson(res, 200, {
      cameras,
      summary: {
        total: cameras.length,
        online: cameras.filter((c) => c.status === 'online').length,
        openAlerts: openCount(),
        alertsToday: s.alerts.filter((a) => a.createdAt.startsWith(today)).length,
      },
      groups: [...s.groups.values()],
      canEdit: true,
    });
  }, { auth: true });

  router.add('POST', '/api/cameras', ({ res, json }) => {
    if (!isObject(json)) return sendError(res, 400, 'Send a JSON object.');
    const name = typeof json.name === 'string' ? json.name.trim().slice(0, 80) : '';
    if (!name) return sendError(res, 400, 'Give the camera a name.');
    if (!Object.hasOwn(WORKFLOWS, json.workflow)) return sendError(res, 400, 'Pick what the camera watches for.');
    const camera = {
      id: newId('cam'),
      name,
      workflow: json.workflow,
      workflowLabel: WORKFLOWS[json.workflow],
      config: isObject(json.config) ? json.config : {},
      zone: isObject(json.zone) ? json.zone : null,
      enabled: true,
      status: 'offline',
      statusDetail: null,
      hostId: typeof json.hostId === 'string' ? json.hostId : null,
      hostName: typeof json.hostName === 'string' ? json.hostName : null,
      deviceLabel: typeof json.deviceLabel === 'string' ? json.deviceLabel : null,
      snapshotPath: null,
      lastAlertAt: null,
      lastSeenAt: null,
      groupId: null,
      trackPeople: false,
      latitude: null,
      longitude: null,
      heading: null,
      fovDeg: null,
      discord: typeof json.discordWebhookUrl === 'string' && json.discordWebhookUrl ? 'Discord channel' : null,
      notifyDesktop: json.notifyDesktop !== false,
    };
    store().cameras.set(camera.id, camera);
    store().people.set(camera.id, []);
    sendJson(res, 200, { camera: view(camera) });
  }, { auth: true });

  // Paths under /api/cameras/ that are not camera ids come before /api/cameras/:id.
  router.add('GET', '/api/cameras/alerts', ({ res, url }) => {
    const q = url.searchParams;
    const status = q.get('status') || 'open';
    const cameraId = q.get('cameraId');
    const before = q.get('before');
    const limit = Math.min(100, Math.max(1, Number(q.get('limit')) || 30));
    const matching = store()
      .alerts.filter((a) => (status === 'all' || a.status === status) && (!cameraId || a.cameraId === cameraId))
      .filter((a) => !before || a.createdAt < before)
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
    sendJson(res, 200, { alerts: matching.slice(0, limit), openCount: openCount(), hasMore: matching.length > limit });
  }, { auth: true });

  router.add('PATCH', '/api/cameras/alerts/:id', ({ res, params, json }) => {
    const alert = store().alerts.find((a) => a.id === params.id);
    if (!alert) return sendError(res, 404, 'This alert no longer exists.', 'not_found');
    if (!isObject(json) || !ALERT_STATUSES.includes(json.status)) return sendError(res, 400, 'Unknown status.');
    alert.status = json.status;
    sendJson(res, 200, { alert });
  }, { auth: true });

  router.add('POST', '/api/cameras/read-plates', ({ res, json }) => {
    if (!isObject(json) || typeof json.image !== 'string' || !/^data:image\/(jpeg|png);base64,/.test(json.image))
      return sendError(res, 400, 'Send a JPEG or PNG photo.');
    sendJson(res, 200, { plates: ['KA01AB1234'] });
  }, { auth: true });

  router.add('GET', '/api/cameras/geocode', ({ res, url }) => {
    const q = (url.searchParams.get('q') || '').trim().toLowerCase();
    if (q.length < 3) return sendError(res, 400, 'Type at least 3 characters.');
    sendJson(res, 200, { results: PLACES.filter((p) => p.label.toLowerCase().includes(q)).slice(0, 5) });
  }, { auth: true });

  router.add('POST', '/api/cameras/test-discord', ({ res }) => sendJson(res, 200, { ok: true }), { auth: true });

  router.add('POST', '/api/cameras/groups', ({ res, json }) => {
    const name = isObject(json) && typeof json.name === 'string' ? json.name.trim().slice(0, 60) : '';
    if (!name) return sendError(res, 400, 'Give the group a name.');
    const group = { id: newId('grp'), name };
    store().groups.set(group.id, group);
    sendJson(res, 200, { group });
  }, { auth: true });

  router.add('PATCH', '/api/cameras/groups/:id', ({ res, params, json }) => {
    const group = store().groups.get(params.id);
    if (!group) return sendError(res, 404, 'This group no longer exists.', 'not_found');
    const name = isObject(json) && typeof json.name === 'string' ? json.name.trim().slice(0, 60) : '';
    if (!name) return sendError(res, 400, 'Give the group a name.');
    group.name = name;
    sendJson(res, 200, { group });
  }, { auth: true });

  router.add('DELETE', '/api/cameras/groups/:id', ({ res, params }) => {
    if (!store().groups.delete(params.id)) return sendError(res, 404, 'This group no longer exists.', 'not_found');
    for (const c of store().cameras.values()) if (c.groupId === params.id) c.groupId = null;
    sendJson(res, 200, { ok: true });
  }, { auth: true });

  router.add('GET', '/api/cameras/groups/:id/movement', ({ res, params, url }) => {
    const s = store();
    if (params.id !== 'all' && !s.groups.has(params.id)) return sendError(res, 404, 'This group no longer exists.', 'not_found');
    const q = url.searchParams;
    const hours = q.has('hours') ? Number(q.get('hours')) : 6;
    if (!Number.isInteger(hours) || hours < 1 || hours > 168) return sendError(res, 400, 'hours is 1 to 168.');
    const kind = q.get('kind');
    if (kind !== null && !KINDS.includes(kind)) return sendError(res, 400, 'kind is "person" or "vehicle".');
    const plate = q.has('plate') ? normalizePlate(q.get('plate')) : '';
    const since = Date.now() - hours * HOUR_MS;
    const inGroup = (c) => c && (params.id === 'all' || c.groupId === params.id);
    const seen = s.sightings
      .filter((x) => inGroup(s.cameras.get(x.cameraId)) && Date.parse(x.at) >= since)
      .filter((x) => !kind || x.kind === kind)
      .filter((x) => !plate || (x.plate || '').includes(plate))
      .sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
    const tracks = new Map();
    for (const x of seen) tracks.set(x.track, [...(tracks.get(x.track) || []), x]);
    const journeys = [...tracks.entries()].map(([track, list]) => {
      const first = list[0];
      return {
        id: track,
        kind: first.kind,
        label: first.label,
        plate: list.find((x) => x.plate)?.plate ?? null,
        cameras: new Set(list.map((x) => x.cameraId)).size,
        lastAt: list.at(-1).at,
        stops: list.map((x) => {
          const camera = s.cameras.get(x.cameraId);
          return {
            sightingId: x.id,
            cameraName: camera.name,
            imagePath: `/api/cameras/sightings/${x.id}/image`,
            firstAt: x.at,
            match: x.match,
            latitude: camera.latitude,
            longitude: camera.longitude,
          };
        }),
      };
    }).sort((a, b) => (a.lastAt < b.lastAt ? 1 : -1));
    sendJson(res, 200, {
      summary: {
        people: journeys.filter((j) => j.kind === 'person').length,
        vehicles: journeys.filter((j) => j.kind === 'vehicle').length,
        movedBetweenCameras: journeys.filter((j) => j.cameras > 1).length,
      },
      journeys,
    });
  }, { auth: true });

  router.add('GET', '/api/cameras/:id', ({ res, params }) => {
    const camera = store().cameras.get(params.id);
    if (!camera) return sendError(res, 404, 'This camera no longer exists.', 'not_found');
    const alerts = store().alerts.filter((a) => a.cameraId === camera.id).reverse().slice(0, 10);
    sendJson(res, 200, { camera: view(camera), people: store().people.get(camera.id) || [], alerts });
  }, { auth: true });

  const EDITABLE = ['name', 'config', 'zone', 'enabled', 'notifyDesktop', 'hostId', 'hostName', 'deviceLabel',
    'groupId', 'trackPeople', 'latitude', 'longitude', 'heading', 'fovDeg'];
  router.add('PATCH', '/api/cameras/:id', ({ res, params, json }) => {
    const camera = store().cameras.get(params.id);
    if (!camera) return sendError(res, 404, 'This camera no longer exists.', 'not_found');
    if (!isObject(json)) return sendError(res, 400, 'Send a JSON object.');
    for (const key of EDITABLE) if (Object.hasOwn(json, key)) camera[key] = json[key];
    if (Object.hasOwn(json, 'discordWebhookUrl')) camera.discord = json.discordWebhookUrl ? 'Discord channel' : null;
    if (json.enabled === false) camera.status = 'paused';
    sendJson(res, 200, { camera: view(camera) });
  }, { auth: true });

  router.add('DELETE', '/api/cameras/:id', ({ res, params }) => {
    if (!store().cameras.delete(params.id)) return sendError(res, 404, 'This camera no longer exists.', 'not_found');
    store().people.delete(params.id);
    sendJson(res, 200, { ok: true });
  }, { auth: true });

  router.add('POST', '/api/cameras/:id/frames', ({ res, params, json, body }) => {
    const camera = hosted(res, params, json);
    if (!camera) return;
    if (typeof json.image !== 'string' || !DATA_JPEG.test(json.image)) return sendError(res, 400, 'Send a JPEG frame.');
    const s = store();
    // `digest`: the SHA-256 of the image text, so that a picture sent twice shows.
    const digest = typeof json.image === 'string' ? crypto.createHash('sha256').update(json.image).digest('hex') : null;
    s.frames.push({ cameraId: camera.id, hostId: json.hostId, bytes: body.length, ...jpegSize(json.image), digest, at: Date.now() });
    camera.lastSeenAt = new Date().toISOString();
    camera.status = 'online';
    camera.statusDetail = null;
    camera.snapshotPath = `/api/cameras/${camera.id}/snapshot?v=${s.frames.length}`;
    const i = s.answers.findIndex((a) => !a.cameraId || a.cameraId === camera.id);
    const answer = i >= 0 ? s.answers.splice(i, 1)[0] : {};
    const alerts = (Array.isArray(answer.alerts) ? answer.alerts : []).map((a) => raise(camera, isObject(a) ? a : {}));
    sendJson(res, 200, { summary: isObject(answer.summary) ? answer.summary : { active: false, persons: 0 }, alerts });
  }, { auth: true });

  router.add('POST', '/api/cameras/:id/heartbeat', ({ res, params, json }) => {
    const camera = hosted(res, params, json);
    if (!camera) return;
    const status = json.status === 'online' ? 'online' : 'error';
    store().heartbeats.push({ cameraId: camera.id, hostId: json.hostId, status, detail: json.detail ?? null, at: Date.now() });
    camera.status = status;
    camera.statusDetail = typeof json.detail === 'string' ? json.detail : null;
    camera.lastSeenAt = new Date().toISOString();
    sendJson(res, 200, { ok: true });
  }, { auth: true });

  router.add('POST', '/api/cameras/:id/people', ({ res, params, json }) => {
    const people = store().people.get(params.id);
    if (!people) return sendError(res, 404, 'This camera no longer exists.', 'not_found');
    if (!isObject(json) || typeof json.image !== 'string') return sendError(res, 400, 'Send a photo.');
    if (typeof json.personId === 'string') {
      const person = people.find((p) => p.id === json.personId);
      if (!person) return sendError(res, 404, 'This person is no longer on the list.', 'not_found');
      person.photos += 1;
      return sendJson(res, 200, { person });
    }
    const name = typeof json.name === 'string' ? json.name.trim().slice(0, 60) : '';
    if (!name) return sendError(res, 400, 'Give the person a name.');
    const person = { id: newId('per'), name, list: typeof json.list === 'string' ? json.list : 'staff', photos: 1 };
    people.push(person);
    sendJson(res, 200, { person });
  }, { auth: true });

  router.add('DELETE', '/api/cameras/:id/people/:personId', ({ res, params }) => {
    const people = store().people.get(params.id);
    const i = people ? people.findIndex((p) => p.id === params.personId) : -1;
    if (i < 0) return sendError(res, 404, 'This person is no longer on the list.', 'not_found');
    people.splice(i, 1);
    sendJson(res, 200, { ok: true });
  }, { auth: true });
}

module.exports = { register };
