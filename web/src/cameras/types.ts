// The camera record as the service sends it (the fields the page reads).

export interface Zone {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type CameraStatus = 'online' | 'offline' | 'paused' | 'error';

export type CameraConfig = Record<string, unknown> & { intervalSec?: number };

export interface Camera {
  id: string;
  name: string;
  workflow: string;
  workflowLabel?: string;
  config: CameraConfig;
  zone: Zone | null;
  enabled: boolean;
  status: CameraStatus;
  statusDetail?: string | null;
  hostId?: string | null;
  hostName?: string | null;
  deviceLabel?: string | null;
  snapshotPath?: string | null;
  openAlerts?: number;
  lastAlertAt?: string | null;
  lastSeenAt?: string | null;
  groupId?: string | null;
  trackPeople?: boolean;
  latitude?: number | null;
  longitude?: number | null;
  heading?: number | null;
  fovDeg?: number | null;
  discord?: string | null;
  notifyDesktop?: boolean;
}

export interface CameraGroup {
  id: string;
  name: string;
}

export interface CamerasSummary {
  total: number;
  online: number;
  openAlerts: number;
  alertsToday: number;
}

export type AlertSeverity = 'critical' | 'warning' | 'info';
export type AlertStatus = 'open' | 'acknowledged' | 'resolved';

export interface Alert {
  id: string;
  title: string;
  detail?: string | null;
  severity: AlertSeverity;
  status: AlertStatus;
  cameraId: string;
  cameraName?: string | null;
  imagePath?: string | null;
  createdAt: string;
  delivered?: boolean;
  deliveryError?: string | null;
  kind?: string;
  data?: unknown;
}

export type JourneyKind = 'person' | 'vehicle';

/** One camera that saw a followed person or vehicle. */
export interface JourneyStop {
  sightingId: string;
  cameraName: string;
  imagePath?: string | null;
  firstAt: string;
  match?: number | null;
  latitude?: number | null;
  longitude?: number | null;
}

/** A person or vehicle followed across cameras. */
export interface Journey {
  id: string;
  kind: JourneyKind;
  label: string;
  plate?: string | null;
  cameras: number;
  lastAt: string;
  stops: JourneyStop[];
}

export interface MovementSummary {
  people: number;
  vehicles: number;
  movedBetweenCameras: number;
}

export interface Movement {
  summary: MovementSummary;
  journeys: Journey[];
}
