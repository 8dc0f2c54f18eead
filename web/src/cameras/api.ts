// The page's one client of the service's camera endpoints. Every id and
// query value goes through the strict path encoder: a plate "MH 12" or a
// search with an apostrophe must reach the service as typed.

import { apiFetch } from '../bridge/nativeBridge';
import { encodeQuery, servicePath } from '../bridge/servicePath';
import type { Alert, AlertStatus, Camera, CameraGroup, CamerasSummary, Movement } from './types';

export type CamerasResult<T> = { ok: true; data: T } | { ok: false; status: number; error: string };

export const TOO_MANY_REQUESTS = 'Too many requests. Try again in a moment.';
export const SOMETHING_WENT_WRONG = 'Something went wrong. Try again.';
export const UNREACHABLE = "Couldn't reach Velmora. Check your connection.";

interface RequestInit {
  method?: string;
  body?: unknown;
}

/** One camera call; a body travels as JSON text. */
export async function camerasRequest<T>(path: string, init: RequestInit = {}): Promise<CamerasResult<T>> {
  let res: Response;
  try {
    res = await apiFetch(path, {
      method: init.method ?? 'GET',
      body: init.body === undefined ? undefined : JSON.stringify(init.body),
    });
  } catch {
    return { ok: false, status: 0, error: UNREACHABLE };
  }
  let data: unknown = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (res.status >= 200 && res.status < 300) return { ok: true, data: data as T };
  const error = (data as { error?: unknown } | null)?.error;
  return {
    ok: false,
    status: res.status,
    error: typeof error === 'string' && error ? error : res.status === 429 ? TOO_MANY_REQUESTS : SOMETHING_WENT_WRONG,
  };
}

export interface CameraFields {
  name: string;
  workflow: string;
  config: Record<string, unknown>;
  zone: Camera['zone'];
  discordWebhookUrl: string | null;
  notifyDesktop: boolean;
  hostId: string;
  hostName: string;
  deviceLabel: string;
}

/** One field group per update call. */
export type CameraUpdate =
  | { name: string; config: Record<string, unknown> }
  | { zone: Camera['zone'] }
  | { enabled: boolean }
  | { discordWebhookUrl: string | null }
  | { notifyDesktop: boolean }
  | { hostId: string; hostName: string; deviceLabel: string; enabled: true }
  | { groupId: string | null }
  | { trackPeople: boolean }
  | { latitude: number; longitude: number; heading: number | null; fovDeg: number }
  | { latitude: null; longitude: null; heading: null };

export interface CameraPerson {
  id: string;
  name: string;
  list: string;
  photos: number;
}

export type NewPerson = { name: string; image: string; list: string } | { personId: string; image: string };

export interface AlertsQuery {
  status?: 'open' | 'all' | AlertStatus;
  cameraId?: string;
  before?: string;
  limit?: number;
}

export interface AlertsPage {
  alerts: Alert[];
  openCount: number;
  hasMore: boolean;
}

export interface MovementOptions {
  hours?: number;
  kind?: string;
  plate?: string;
}

export interface CamerasList {
  cameras: Camera[];
  summary: CamerasSummary;
  groups?: CameraGroup[];
  canEdit: boolean;
}

const json = (method: string, body?: unknown): RequestInit => ({ method, body });

export const camerasApi = {
  list: () => camerasRequest<CamerasList>('/api/cameras'),
  get: (id: string) => camerasRequest<{ people: CameraPerson[]; alerts: Alert[] }>(servicePath`/api/cameras/${id}`),
  create: (fields: CameraFields) => camerasRequest<{ camera: Camera }>('/api/cameras', json('POST', fields)),
  update: (id: string, fields: CameraUpdate) =>
    camerasRequest<{ camera: Camera }>(servicePath`/api/cameras/${id}`, json('PATCH', fields)),
  remove: (id: string) => camerasRequest<unknown>(servicePath`/api/cameras/${id}`, json('DELETE')),
  addPerson: (id: string, person: NewPerson) =>
    camerasRequest<unknown>(servicePath`/api/cameras/${id}/people`, json('POST', person)),
  removePerson: (id: string, personId: string) =>
    camerasRequest<unknown>(servicePath`/api/cameras/${id}/people/${personId}`, json('DELETE')),
  readPlates: (image: string) =>
    camerasRequest<{ plates: string[] }>('/api/cameras/read-plates', json('POST', { image })),
  geocode: (text: string) =>
    camerasRequest<{ results: Array<{ lat: number; lng: number; label: string }> }>(
      `/api/cameras/geocode${encodeQuery({ q: text })}`,
    ),
  createGroup: (name: string) => camerasRequest<{ group: CameraGroup }>('/api/cameras/groups', json('POST', { name })),
  renameGroup: (id: string, name: string) =>
    camerasRequest<unknown>(servicePath`/api/cameras/groups/${id}`, json('PATCH', { name })),
  removeGroup: (id: string) => camerasRequest<unknown>(servicePath`/api/cameras/groups/${id}`, json('DELETE')),
  // The query mark stays even with no option given.
  movement: (groupId: string, { hours, kind, plate }: MovementOptions = {}) =>
    camerasRequest<Partial<Movement>>(
      servicePath`/api/cameras/groups/${groupId}/movement` + (encodeQuery({ hours, kind, plate }) || '?'),
    ),
  testDiscord: (url: string, cameraName: string) =>
    camerasRequest<unknown>('/api/cameras/test-discord', json('POST', { url, cameraName })),
  alerts: ({ status, cameraId, before, limit }: AlertsQuery = {}) =>
    camerasRequest<AlertsPage>(`/api/cameras/alerts${encodeQuery({ status, cameraId, before, limit })}`),
  setAlert: (id: string, status: AlertStatus) =>
    camerasRequest<{ alert: Alert }>(servicePath`/api/cameras/alerts/${id}`, json('PATCH', { status })),
};
