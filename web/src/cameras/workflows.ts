// The ten things a camera can watch for, in four categories, with each
// one's default rules, texts and motion gating.

import {
  Bike,
  Car,
  Flame,
  HardHat,
  Luggage,
  PersonStanding,
  ScanFace,
  ShieldCheck,
  Siren,
  TrafficCone,
  TriangleAlert,
  Users,
  type LucideIcon,
} from 'lucide-react';

export type WorkflowId =
  | 'ppe'
  | 'hazards'
  | 'intrusion'
  | 'abandoned_object'
  | 'traffic_helmet'
  | 'illegal_parking'
  | 'unauthorized_access'
  | 'loitering'
  | 'crowd'
  | 'fall';

export interface Workflow {
  id: WorkflowId;
  label: string;
  description: string;
  motionGated: boolean;
  defaults: Record<string, unknown> & { intervalSec: number };
  zoneHint: string;
  namePlaceholder: string;
  icon: LucideIcon;
}

export const WORKFLOWS: Record<WorkflowId, Workflow> = {
  ppe: {
    id: 'ppe',
    label: 'PPE check',
    description: 'Checks every worker for a helmet, hi-vis vest and gloves, and alerts when gear is missing.',
    motionGated: false,
    defaults: { intervalSec: 10, require: { helmet: true, vest: true, gloves: false }, cooldownMin: 5 },
    zoneHint: 'Draw the area where PPE is required',
    namePlaceholder: 'Site entrance',
    icon: HardHat,
  },
  hazards: {
    id: 'hazards',
    label: 'Fire & hazards',
    description: 'Watches for fire, smoke, flooding and storms with strong wind.',
    motionGated: false,
    defaults: { intervalSec: 15, hazards: ['fire', 'smoke', 'flood', 'storm'], sensitivity: 'normal', cooldownMin: 10 },
    zoneHint: 'Draw the area to watch',
    namePlaceholder: 'Warehouse floor',
    icon: Flame,
  },
  intrusion: {
    id: 'intrusion',
    label: 'Intrusion',
    description: 'Alerts when a person, vehicle or animal enters an area that should be empty.',
    motionGated: true,
    defaults: { intervalSec: 4, classes: ['person'], schedule: { mode: 'always' }, cooldownMin: 5 },
    zoneHint: 'Draw the restricted area',
    namePlaceholder: 'Back fence',
    icon: Siren,
  },
  abandoned_object: {
    id: 'abandoned_object',
    label: 'Unattended bags',
    description: 'Alerts when a bag or suitcase is left alone in the area.',
    motionGated: false,
    defaults: { intervalSec: 10, minutes: 2 },
    zoneHint: 'Draw the area to watch',
    namePlaceholder: 'Lobby',
    icon: Luggage,
  },
  traffic_helmet: {
    id: 'traffic_helmet',
    label: 'Rider helmets',
    description: 'Alerts on two-wheeler riders without a helmet, and possible triple riding.',
    motionGated: true,
    defaults: { intervalSec: 4, tripleRiding: true, cooldownMin: 2 },
    zoneHint: 'Draw the road area to watch',
    namePlaceholder: 'Main gate road',
    icon: Bike,
  },
  illegal_parking: {
    id: 'illegal_parking',
    label: 'Illegal parking',
    description: "Reads plates of vehicles parked in the area and alerts on ones that aren't allowed.",
    motionGated: false,
    defaults: { intervalSec: 30, authorizedPlates: [], graceMin: 10 },
    zoneHint: 'Draw the no-parking area',
    namePlaceholder: 'Main gate parking',
    icon: Car,
  },
  unauthorized_access: {
    id: 'unauthorized_access',
    label: 'Face access',
    description:
      "Matches faces against your staff list and watchlist; alerts on watchlist matches and people who aren't staff.",
    motionGated: true,
    defaults: {
      intervalSec: 3,
      schedule: { mode: 'always' },
      cooldownMin: 5,
      matchThreshold: 0.5,
      alertUnverified: true,
      alertUnknown: true,
    },
    zoneHint: 'Draw the restricted area',
    namePlaceholder: 'Server room door',
    icon: ScanFace,
  },
  loitering: {
    id: 'loitering',
    label: 'Loitering',
    description: 'Alerts when someone stays in the area longer than you allow.',
    motionGated: false,
    defaults: { intervalSec: 10, minutes: 5 },
    zoneHint: 'Draw the area to watch',
    namePlaceholder: 'Store entrance',
    icon: PersonStanding,
  },
  crowd: {
    id: 'crowd',
    label: 'Crowd limit',
    description: 'Alerts when more people than allowed are in the area.',
    motionGated: false,
    defaults: { intervalSec: 10, maxPeople: 10, cooldownMin: 10 },
    zoneHint: 'Draw the area to count',
    namePlaceholder: 'Lobby',
    icon: Users,
  },
  fall: {
    id: 'fall',
    label: 'Person down',
    description: 'Alerts when someone appears to have fallen or is lying on the floor.',
    motionGated: true,
    defaults: { intervalSec: 3, cooldownMin: 5 },
    zoneHint: 'Draw the floor area to watch',
    namePlaceholder: 'Warehouse aisle 3',
    icon: TriangleAlert,
  },
};

export const WORKFLOW_ICONS: Record<WorkflowId, LucideIcon> = Object.fromEntries(
  Object.values(WORKFLOWS).map((w) => [w.id, w.icon]),
) as Record<WorkflowId, LucideIcon>;

/** The workflow of a camera record, or undefined for an id the page does not know. */
export function workflowOf(id: string | undefined | null): Workflow | undefined {
  return id && Object.prototype.hasOwnProperty.call(WORKFLOWS, id) ? WORKFLOWS[id as WorkflowId] : undefined;
}

/** A copy of a workflow's default rules, nested lists and objects included. */
export function defaultConfig(id: WorkflowId): Record<string, unknown> {
  return structuredClone(WORKFLOWS[id].defaults);
}

export type CategoryId = 'safety' | 'security' | 'traffic' | 'hazards';

export interface WorkflowCategory {
  id: CategoryId;
  label: string;
  description: string;
  workflows: WorkflowId[];
}

export const WORKFLOW_CATEGORIES: WorkflowCategory[] = [
  {
    id: 'safety',
    label: 'Workplace safety',
    description: "PPE checks and people who've fallen",
    workflows: ['ppe', 'fall'],
  },
  {
    id: 'security',
    label: 'Security',
    description: 'Intrusion, face access, loitering, unattended bags, crowds',
    workflows: ['intrusion', 'unauthorized_access', 'loitering', 'abandoned_object', 'crowd'],
  },
  {
    id: 'traffic',
    label: 'Traffic & parking',
    description: 'Illegal parking, rider helmets, triple riding',
    workflows: ['illegal_parking', 'traffic_helmet'],
  },
  { id: 'hazards', label: 'Fire & hazards', description: 'Fire, smoke, flooding and storms', workflows: ['hazards'] },
];

export const CATEGORY_ICONS: Partial<Record<CategoryId, LucideIcon>> = {
  safety: HardHat,
  security: ShieldCheck,
  traffic: TrafficCone,
  hazards: Flame,
};

/** The icon of a category; a shield with a check mark where it has none. */
export function categoryIcon(id: CategoryId): LucideIcon {
  return CATEGORY_ICONS[id] ?? ShieldCheck;
}

export function workflowCategory(id: string): WorkflowCategory {
  return WORKFLOW_CATEGORIES.find((c) => (c.workflows as string[]).includes(id)) ?? WORKFLOW_CATEGORIES[0];
}

export const HAZARD_KINDS = ['fire', 'smoke', 'flood', 'storm'] as const;
export const HAZARD_LABELS = ['Fire', 'Smoke', 'Flooding', 'Storm / strong wind'] as const;

// ---------------------------------------------------------------------------
// Plates

/** Upper-cases a text and keeps only A-Z and 0-9. */
export function normalizePlate(text: string): string {
  return String(text).toUpperCase().replace(/[^A-Z0-9]/g, '');
}

/** Plates of a typed or pasted list: 2 to 12 characters each, first occurrence kept. */
export function parsePlates(text: string): string[] {
  const out: string[] = [];
  for (const piece of String(text).split(/[\n,;]/)) {
    const plate = normalizePlate(piece);
    if (plate.length >= 2 && plate.length <= 12 && !out.includes(plate)) out.push(plate);
  }
  return out;
}

// ---------------------------------------------------------------------------
// People lists

export const PERSON_LIST_RE = /^(allow|alert):([^:\n]{1,40})$/;

export function isAlertList(tag: string): boolean {
  return tag === 'watchlist' || tag.startsWith('alert:');
}

export function personListLabel(tag: string | null | undefined): string {
  if (!tag || tag === 'staff') return 'Staff';
  if (tag === 'watchlist') return 'Watchlist';
  const m = PERSON_LIST_RE.exec(tag);
  return m ? m[2] : 'Staff';
}

export function normalizePersonList(value: unknown): string | null {
  if (value === 'staff' || value === 'watchlist') return value;
  if (typeof value !== 'string') return null;
  const m = PERSON_LIST_RE.exec(value.trim());
  return m ? `${m[1]}:${m[2].trim()}` : null;
}
