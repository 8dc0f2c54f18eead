// Places that other screens of the app fill. Until they exist they draw
// nothing (providers pass their children through).

import type { ReactNode } from 'react';

export { CameraHost } from '../cameras/CameraHost';
export { AlertToasts } from '../alerts/AlertToasts';
export { AlertsPage } from '../alerts/AlertsPage';
export { CamerasPage } from '../cameras/page/CamerasPage';
export { useOpenAlertCount } from '../alerts/alerts';

export function UpdateBanner() {
  return null;
}

export function CrashReportDialog() {
  return null;
}

export function VideoSheetProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function LiveDialogProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function HomeOrChat(_props: { chatId: string | null }) {
  return null;
}

export function McpPage() {
  return null;
}

/** The running live feed's snapshot; null while none runs. */
export function useLiveFeed(): { chatId: string; seq: number } | null {
  return null;
}

export function stopActiveLive(): void {}

/** Opens the video panel for one video of a chat. */
export function openVideoPanel(_target: { chatId: string; videoId: string }): void {}
