// Places that other screens of the app fill. Until they exist they draw
// nothing (providers pass their children through).

import type { ReactNode } from 'react';

export { CameraHost } from '../cameras/CameraHost';
export { AlertToasts } from '../alerts/AlertToasts';
export { AlertsPage } from '../alerts/AlertsPage';
export { CamerasPage } from '../cameras/page/CamerasPage';
export { useOpenAlertCount } from '../alerts/alerts';
export { loadCameraChoices, type CameraChoice } from '../cameras/choices';
export { McpPage } from '../agents/McpPage';

export function LiveDialogProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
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

export function stopActiveLive(): void {}
