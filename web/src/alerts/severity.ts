import type { AlertSeverity } from '../cameras/types';

/** Severity colours: critical the accent, warning amber, info emerald. */
export const SEVERITY_DOT: Record<AlertSeverity, string> = {
  critical: 'bg-accent',
  warning: 'bg-amber-500',
  info: 'bg-emerald-500',
};

export function severityDot(severity: string): string {
  return SEVERITY_DOT[severity as AlertSeverity] ?? SEVERITY_DOT.info;
}
