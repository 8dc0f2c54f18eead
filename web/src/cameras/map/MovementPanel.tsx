// People and vehicles followed across the cameras of a group (or of all
// cameras), as journeys from camera to camera.

import { useEffect, useRef, useState } from 'react';
import { ArrowRight, Car, User } from 'lucide-react';
import { SidePanel, Skeleton } from '../../components/SidePanel';
import { Spinner } from '../../components/Spinner';
import { camerasApi } from '../api';
import type { Journey, JourneyKind, Movement } from '../types';
import { chipButton, inputClass } from '../editors/fields';
import { hoursLabel, journeyMeta, journeyTitle, MOVEMENT_HOURS, readMovement, stopTime, summaryParts } from './movement';
import { imageUrl } from '../imageUrl';

/** How long the plate input waits for more typing before it loads. */
export const PLATE_DEBOUNCE_MS = 400;

export function MovementPanel({
  groupId,
  title,
  onClose,
}: {
  groupId: string | null;
  title: string;
  onClose: () => void;
}) {
  // The last group stays drawn while the panel slides away.
  const [shown, setShown] = useState(groupId);
  if (groupId !== null && groupId !== shown) setShown(groupId);
  return (
    <SidePanel
      open={groupId !== null}
      onClose={onClose}
      size="lg"
      title={title}
      description="People and vehicles followed across cameras. Matches are by appearance (plate or face when visible), so treat them as likely."
    >
      {shown !== null && <MovementView key={shown} groupId={shown} />}
    </SidePanel>
  );
}

const KINDS: Array<{ value: JourneyKind | null; label: string }> = [
  { value: null, label: 'All' },
  { value: 'person', label: 'People' },
  { value: 'vehicle', label: 'Vehicles' },
];

/** What an empty answer says: how to start tracking only when no filter could explain it. */
export function emptyText(kind: JourneyKind | null, plate: string): string {
  if (plate) return 'No vehicle with that plate in this window.';
  if (kind === 'vehicle') return 'No vehicles tracked in this window.';
  if (kind === 'person') return 'No people tracked in this window.';
  return 'Nobody tracked in this window. Turn on “Follow people and vehicles” in each camera\'s settings to record movement.';
}

export function MovementView({ groupId }: { groupId: string }) {
  const [hours, setHours] = useState<number>(6);
  const [kind, setKind] = useState<JourneyKind | null>(null);
  const [plate, setPlate] = useState('');
  const [answer, setAnswer] = useState<Movement | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);

  useEffect(() => {
    const trimmed = plate.trim();
    const load = async () => {
      const mine = ++latest.current;
      setLoading(true);
      const res = await camerasApi.movement(groupId, { hours, kind: kind ?? undefined, plate: trimmed || undefined });
      if (mine !== latest.current) return;
      setLoading(false);
      if (res.ok) {
        setAnswer(readMovement(res.data));
        setError(null);
      } else {
        setError(res.error);
      }
    };
    // While a plate is typed, a load waits for a pause; a newer change cancels it.
    const timer = setTimeout(() => void load(), plate ? PLATE_DEBOUNCE_MS : 0);
    return () => clearTimeout(timer);
  }, [groupId, hours, kind, plate]);

  return (
    <div className="flex flex-col gap-4 px-5 py-4">
      <div className="flex flex-wrap items-center gap-2">
        <div className="flex gap-1.5" role="group" aria-label="Time window">
          {MOVEMENT_HOURS.map((h) => (
            <button key={h} type="button" aria-pressed={hours === h} className={chipButton(hours === h)} onClick={() => setHours(h)}>
              {hoursLabel(h)}
            </button>
          ))}
        </div>
        <span className="mx-1 h-5 w-px bg-line" aria-hidden />
        <div className="flex gap-1.5" role="group" aria-label="Kind">
          {KINDS.map((k) => (
            <button
              key={k.label}
              type="button"
              aria-pressed={kind === k.value}
              className={chipButton(kind === k.value)}
              onClick={() => setKind(k.value)}
            >
              {k.label}
            </button>
          ))}
        </div>
        <input
          aria-label="Plate"
          placeholder="Plate"
          maxLength={14}
          value={plate}
          onChange={(e) => setPlate(e.target.value.toUpperCase())}
          className={`${inputClass} w-32 font-mono`}
        />
      </div>

      {error && (
        <p role="alert" className="text-sm text-accent">
          {error}
        </p>
      )}

      {answer && (
        <div className="flex items-center justify-between gap-3">
          <p className="text-sm text-muted" data-testid="movement-summary">
            {summaryParts(answer.summary)[0]}
            <strong className="font-semibold text-ink">{summaryParts(answer.summary)[1]}</strong>
          </p>
          {loading && (
            <span className="inline-flex items-center gap-1.5 text-xs text-muted">
              <Spinner className="size-3.5" /> Updating…
            </span>
          )}
        </div>
      )}

      {!answer ? (
        error ? null : (
          <ul className="flex flex-col gap-3" aria-label="Loading movement">
            {[0, 1, 2].map((i) => (
              <li key={i}>
                <Skeleton className="h-28 w-full rounded-xl" />
              </li>
            ))}
          </ul>
        )
      ) : answer.journeys.length === 0 ? (
        <p className="rounded-xl border border-dashed border-line-strong px-5 py-10 text-center text-sm text-muted">
          {emptyText(kind, plate.trim())}
        </p>
      ) : (
        <ul className="flex flex-col gap-3" aria-label="Journeys">
          {answer.journeys.map((j) => (
            <JourneyRow key={j.id} journey={j} />
          ))}
        </ul>
      )}
    </div>
  );
}

function JourneyRow({ journey }: { journey: Journey }) {
  const vehicle = journey.kind === 'vehicle';
  const Icon = vehicle ? Car : User;
  return (
    <li className="flex flex-col gap-3 rounded-xl border border-line bg-surface p-3" data-journey={journey.id}>
      <div className="flex min-w-0 items-center gap-2.5">
        <span
          className={`grid size-8 shrink-0 place-items-center rounded-full ${
            vehicle ? 'bg-blue-50 text-blue-600' : 'bg-violet-50 text-violet-600'
          }`}
        >
          <Icon className="size-4" aria-hidden />
        </span>
        <span className="truncate text-sm font-semibold text-ink">{journeyTitle(journey)}</span>
        <span className="shrink-0 text-xs text-muted">{journeyMeta(journey)}</span>
      </div>
      <ol className="flex items-start gap-2 overflow-x-auto pb-1">
        {journey.stops.map((stop, i) => {
          const image = imageUrl(stop.imagePath);
          return (
            <li key={stop.sightingId ?? i} className="flex shrink-0 items-start gap-2">
              {i > 0 && <ArrowRight className="mt-7 size-4 shrink-0 text-muted" aria-hidden />}
              <div className="flex w-[104px] flex-col gap-1">
                {image ? (
                  <img src={image} alt="" loading="lazy" className="h-[72px] w-[104px] rounded-lg bg-surface-sunken object-cover" />
                ) : (
                  <span className="h-[72px] w-[104px] rounded-lg bg-surface-sunken" aria-hidden />
                )}
                <span className="truncate text-xs font-medium text-ink">{stop.cameraName}</span>
                <span className="text-[11px] text-muted tabular-nums">{stopTime(stop)}</span>
              </div>
            </li>
          );
        })}
      </ol>
    </li>
  );
}
