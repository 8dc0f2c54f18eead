// The alerts page's list logic, apart from its drawing.

import type { Alert, AlertStatus } from '../cameras/types';

/** Appends a next page, leaving out alerts the list already holds. */
export function appendPage(list: readonly Alert[], page: readonly Alert[]): Alert[] {
  const have = new Set(list.map((a) => a.id));
  const out = [...list];
  for (const a of page) {
    if (have.has(a.id)) continue;
    have.add(a.id);
    out.push(a);
  }
  return out;
}

/**
 * The list after one alert's status changed: on the "Open" filter an alert
 * that is no longer open leaves it; otherwise its row shows the new record.
 * Also answers how the open count moves.
 */
export function afterStatusChange(
  list: readonly Alert[],
  before: Alert,
  after: Alert,
  filter: 'open' | 'all',
): { list: Alert[]; openDelta: number } {
  const wasOpen = before.status === 'open';
  const isOpen = after.status === 'open';
  const openDelta = wasOpen && !isOpen ? -1 : !wasOpen && isOpen ? 1 : 0;
  const next =
    filter === 'open' && !isOpen ? list.filter((a) => a.id !== before.id) : list.map((a) => (a.id === before.id ? after : a));
  return { list: next, openDelta };
}

export const STATUS_WORD: Record<AlertStatus, string> = { open: 'open', acknowledged: 'acknowledged', resolved: 'resolved' };
