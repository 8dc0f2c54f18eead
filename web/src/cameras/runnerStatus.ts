// What the runners show: each camera's runner status, published for the cards, the camera
// panel and the cameras page, with a change counter and hooks that re-render on a change.

import { useSyncExternalStore } from 'react';

export type RunnerState = 'starting' | 'watching' | 'error';

/** The last frame answer's summary (its fields are the service's). */
export type FrameSummary = Record<string, unknown> & { active?: boolean; note?: string };

export interface RunnerStatusEntry {
  status: RunnerState;
  error: string | null;
  stream: MediaStream | null;
  videoSrc: string | null;
  last: FrameSummary | null;
}

const statusEntries = new Map<string, RunnerStatusEntry>();
const statusListeners = new Set<() => void>();
let statusVersion = 0;

function wakeStatus(): void {
  statusVersion += 1;
  for (const l of [...statusListeners]) l();
}

/** Publishes a runner's status under its camera's id. */
export function publishRunner(runner: RunnerStatusEntry & { camera: { id: string } }): void {
  const { status, error, stream, videoSrc, last } = runner;
  statusEntries.set(runner.camera.id, { status, error, stream, videoSrc, last });
  wakeStatus();
}

export function runnerStatusOf(cameraId: string): RunnerStatusEntry | null {
  return statusEntries.get(cameraId) ?? null;
}

export function runnerStatusVersion(): number {
  return statusVersion;
}

function subscribeStatus(listener: () => void): () => void {
  statusListeners.add(listener);
  return () => {
    statusListeners.delete(listener);
  };
}

/** Re-renders on every change of any runner's status; answers the change counter. */
export function useRunnerStatusVersion(): number {
  return useSyncExternalStore(subscribeStatus, runnerStatusVersion, runnerStatusVersion);
}

export function useRunnerStatus(cameraId: string): RunnerStatusEntry | null {
  const get = () => runnerStatusOf(cameraId);
  return useSyncExternalStore(subscribeStatus, get, get);
}

/** Forgets a stopped runner's status, or every status (`null`: at the end of a session). */
export function forgetRunnerStatus(cameraId: string | null, publish = true): void {
  if (cameraId === null) statusEntries.clear();
  else statusEntries.delete(cameraId);
  if (publish) wakeStatus();
}
