// The cameras a chat's composer can address a question to.

import { camerasStore, loadCameras } from './camerasStore';
import { workflowOf } from './workflows';

export interface CameraChoice {
  id: string;
  name: string;
  /** The label of the camera's watch workflow. */
  workflowLabel: string;
}

/** Loads the camera list (sharing a load already running) and offers every camera. */
export async function loadCameraChoices(): Promise<CameraChoice[]> {
  await loadCameras();
  return camerasStore.get().cameras.map((camera) => ({
    id: camera.id,
    name: camera.name,
    workflowLabel: workflowOf(camera.workflow)?.label ?? camera.workflow,
  }));
}
