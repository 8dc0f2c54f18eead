// Desktop notifications of alerts, through the shell.

import { firstCodePoints, notificationPermission, notify } from './nativeBridge';

let allowed: boolean | null = null;

/** Asks the shell whether notifications may be shown; false when the call fails. */
export async function requestNotifications(): Promise<boolean> {
  let answer = false;
  try {
    answer = Boolean(await notificationPermission(true));
  } catch {
    answer = false;
  }
  allowed = answer;
  return answer;
}

/** False only when the last request answered no; unasked counts as allowed. */
export function notificationsAllowed(): boolean {
  return allowed !== false;
}

export function notifyDesktop(title: string, body: string): void {
  try {
    notify(firstCodePoints(String(title), 120), firstCodePoints(String(body), 300)).catch(() => undefined);
  } catch {
    // A notification that cannot be shown is not worth a word: the pop-up still shows.
  }
}

/** Test hook. */
export function resetNotificationPermission(): void {
  allowed = null;
}
