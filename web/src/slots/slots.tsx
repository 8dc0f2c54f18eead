// The screens the app's frame mounts, passed through from the folders that
// build them, so the frame depends on one place.

export { CameraHost } from './CameraHost';
export { AlertToasts } from '../alerts/AlertToasts';
export { AlertsPage } from '../alerts/AlertsPage';
export { CamerasPage } from '../cameras/page/CamerasPage';
export { useOpenAlertCount } from '../alerts/alerts';
export { loadCameraChoices, type CameraChoice } from '../cameras/choices';
export { McpPage } from '../agents/McpPage';
export { GoLiveButton, LiveDialogProvider } from '../live/GoLive';
export { stopActiveLive, useLiveFeed } from '../live/feed';
