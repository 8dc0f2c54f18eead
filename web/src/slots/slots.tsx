// The screens the app's frame mounts, passed through from the folders that
// build them, so the frame depends on one place.

import { useOpenAlertCount } from '../alerts/alerts';
import { CamerasPage as CamerasScreen } from '../cameras/page/CamerasPage';

export { CameraHost } from './CameraHost';
export { AlertToasts } from '../alerts/AlertToasts';
export { AlertsPage } from '../alerts/AlertsPage';
export { useOpenAlertCount };
export { loadCameraChoices, type CameraChoice } from '../cameras/choices';
export { McpPage } from '../agents/McpPage';
export { GoLiveButton, LiveDialogProvider } from '../live/GoLive';
export { stopActiveLive, useLiveFeed } from '../live/feed';

/** The cameras page, with the count of open alerts that the alert pipeline keeps. */
export function CamerasPage() {
  return <CamerasScreen openAlerts={useOpenAlertCount()} />;
}
