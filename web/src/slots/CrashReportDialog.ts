export { CrashReportDialog } from './slots';
