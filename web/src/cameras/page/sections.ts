// How the cameras page sorts the camera list: numbers per category for the
// chips, and one section per group with the rest under "Not in a group".

import { WORKFLOW_CATEGORIES, workflowCategory, type CategoryId, type WorkflowCategory } from '../workflows';
import type { Camera, CameraGroup } from '../types';

export interface Tally {
  count: number;
  online: number;
  openAlerts: number;
}

/** Whether a camera counts as watching: by default its record's status. */
export type OnlineTest = (camera: Camera) => boolean;
const recordOnline: OnlineTest = (c) => c.status === 'online';

export function tally(cameras: readonly Camera[], isOnline: OnlineTest = recordOnline): Tally {
  let online = 0;
  let openAlerts = 0;
  for (const c of cameras) {
    if (isOnline(c)) online += 1;
    openAlerts += Math.max(0, Number(c.openAlerts) || 0);
  }
  return { count: cameras.length, online, openAlerts };
}

/** The categories that hold cameras, in their fixed order, with their numbers. */
export function categoryTallies(
  cameras: readonly Camera[],
  isOnline: OnlineTest = recordOnline,
): Array<{ category: WorkflowCategory } & Tally> {
  const out: Array<{ category: WorkflowCategory } & Tally> = [];
  for (const category of WORKFLOW_CATEGORIES) {
    const mine = cameras.filter((c) => workflowCategory(c.workflow).id === category.id);
    if (mine.length) out.push({ category, ...tally(mine, isOnline) });
  }
  return out;
}

export function inCategory(cameras: readonly Camera[], category: CategoryId | null): Camera[] {
  return category ? cameras.filter((c) => workflowCategory(c.workflow).id === category) : [...cameras];
}

export interface GroupedCameras {
  /** Every listed group in the list's order, also those without cameras. */
  groups: Array<{ group: CameraGroup; cameras: Camera[] }>;
  /** Cameras without a group, or whose group is no longer listed. */
  ungrouped: Camera[];
}

export function groupCameras(cameras: readonly Camera[], groups: readonly CameraGroup[]): GroupedCameras {
  const known = new Set(groups.map((g) => g.id));
  return {
    groups: groups.map((group) => ({ group, cameras: cameras.filter((c) => c.groupId === group.id) })),
    ungrouped: cameras.filter((c) => !c.groupId || !known.has(c.groupId)),
  };
}

// ---------------------------------------------------------------------------
// The saved choice of grid or map

const VIEW_KEY = 'velmora-cameras-view';
export type CamerasView = 'grid' | 'map';

export function readCamerasView(): CamerasView {
  try {
    return localStorage.getItem(VIEW_KEY) === 'map' ? 'map' : 'grid';
  } catch {
    return 'grid';
  }
}

export function saveCamerasView(view: CamerasView): void {
  try {
    localStorage.setItem(VIEW_KEY, view);
  } catch {
    // Not kept: the page opens on the grid next time.
  }
}
