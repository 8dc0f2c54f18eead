// Places that other screens of the app fill. Until they exist they draw
// nothing (providers pass their children through).

import type { ReactNode } from 'react';

export function UpdateBanner() {
  return null;
}

export function CrashReportDialog() {
  return null;
}

export function CameraHost() {
  return null;
}

export function AlertToasts() {
  return null;
}

export function LiveDialogProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function CamerasPage() {
  return null;
}

export function AlertsPage() {
  return null;
}

export function McpPage() {
  return null;
}

/** The running live feed of this page. */
export interface LiveFeedSnapshot {
  chatId: string;
  seq: number;
  /** The camera's picture while recording. */
  stream?: MediaStream | null;
  /** When movement was last seen (epoch ms), for motion-only feeds. */
  lastMotionAt?: number | null;
}

/** The running live feed's snapshot; null while none runs. */
export function useLiveFeed(): LiveFeedSnapshot | null {
  return null;
}

/** The composer's button that starts a live feed in a chat. */
export function GoLiveButton(_props: { chatId?: string | null }) {
  return null;
}

/** A camera the composer can address a question to. */
export interface CameraChoice {
  id: string;
  name: string;
  /** The label of the camera's watch workflow. */
  workflowLabel: string;
}

/** The cameras the composer offers. */
export async function loadCameraChoices(): Promise<CameraChoice[]> {
  return [];
}

export function stopActiveLive(): void {}

/** The number of open alerts, shown on the sidebar's Alerts link. */
export function useOpenAlertCount(): number {
  return 0;
}
