export { CrashReportDialog } from '../crash/CrashReportDialog';
