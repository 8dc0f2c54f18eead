// Places that other screens of the app fill. Until they exist they draw
// nothing (providers pass their children through).

import type { ReactNode } from 'react';

export function CameraHost() {
  return null;
}

export function AlertToasts() {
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

export function CamerasPage() {
  return null;
}

export function AlertsPage() {
  return null;
}

export { McpPage } from '../agents/McpPage';

/** The running live feed's snapshot; null while none runs. */
export function useLiveFeed(): { chatId: string; seq: number } | null {
  return null;
}

export function stopActiveLive(): void {}

/** The number of open alerts, shown on the sidebar's Alerts link. */
export function useOpenAlertCount(): number {
  return 0;
}

/** Opens the video panel for one video of a chat. */
export function openVideoPanel(_target: { chatId: string; videoId: string }): void {}
