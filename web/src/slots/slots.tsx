// Places that other screens of the app fill. Until they exist they draw
// nothing (providers pass their children through).

export { CameraHost } from '../cameras/CameraHost';
export { AlertToasts } from '../alerts/AlertToasts';
export { AlertsPage } from '../alerts/AlertsPage';
export { useOpenAlertCount } from '../alerts/alerts';
export { loadCameraChoices, type CameraChoice } from '../cameras/choices';

export function UpdateBanner() {
  return null;
}

export function CrashReportDialog() {
  return null;
}

export function CamerasPage() {
  return null;
}

export function McpPage() {
  return null;
}

export { GoLiveButton, LiveDialogProvider } from '../live/GoLive';
export { stopActiveLive, useLiveFeed } from '../live/feed';
