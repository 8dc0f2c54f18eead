// A camera's recent alerts in its panel: the photo, the title, when and the alert's status.

import { relativeTime } from '../../components/relativeTime';
import { Separated } from '../../components/Separated';
import { imageUrl } from '../imageUrl';
import type { Alert } from '../types';

export function RecentAlerts({ alerts }: { alerts: Alert[] }) {
  return alerts.length === 0 ? (
    <p className="text-sm text-muted">No alerts yet.</p>
  ) : (
    <ul className="flex flex-col gap-2">
      {alerts.map((a) => {
        const photo = imageUrl(a.imagePath);
        return (
          <li key={a.id} className="flex items-center gap-3">
            {photo ? (
              <img src={photo} alt="" loading="lazy" className="h-10 w-16 shrink-0 rounded-md bg-surface-sunken object-cover" />
            ) : (
              <span className="h-10 w-16 shrink-0 rounded-md bg-surface-sunken" aria-hidden />
            )}
            <span className="flex min-w-0 flex-col">
              <span className="truncate text-sm font-medium text-ink">{a.title}</span>
              <span className="text-xs text-muted">
                <Separated text={`${relativeTime(a.createdAt)} · ${a.status}`} />
              </span>
            </span>
          </li>
        );
      })}
    </ul>
  );
}
