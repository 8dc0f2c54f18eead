// Everything the signed-in window draws, in one script file of its own: the
// sign-in screen, the first one drawn, needs none of it.

export { AppRoutes } from './AppRoutes';
export { CrashReportDialog } from '../slots/CrashReportDialog';
export { endSignedInSession, lastSessionWrites, sessionLost } from './session';
