// Texts of the crash report dialog built from the shell's answers.

import type { CrashReport, CrashSummary } from '../bridge/nativeBridge';

/** A millisecond time in the user's locale (medium date, short time); 0 or none is "". */
export function formatReportTime(ms: number | null | undefined): string {
  if (!ms || !Number.isFinite(ms)) return '';
  return new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

/** The muted line under the summary: the newest item's time, and the count when there are more. */
export function summaryLine(summary: CrashSummary): string {
  const time = formatReportTime(summary.latest_ms);
  return summary.count > 1 ? `${time} · ${summary.count} reports` : time;
}

/** The report as the user reviews it before sending. */
export function previewText(report: CrashReport): string {
  const parts = [`Velmora ${report.app_version} · ${report.os_version}`];
  for (const item of Array.isArray(report.items) ? report.items : []) {
    parts.push(`\n=== ${item.kind}: ${item.name} (${formatReportTime(item.at_ms)}) ===\n${item.text}`);
  }
  parts.push(report.log ? `\n=== Recent activity ===\n${report.log}` : '');
  return parts.join('\n');
}
