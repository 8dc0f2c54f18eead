// The stack of alert pop-ups in the bottom-right corner.

import { useEffect, useRef, useState } from 'react';
import { BellOff, BellRing, Pause, Play, ShieldAlert, X } from 'lucide-react';
import { IconButton } from '../components/IconButton';
import { severityDot } from './severity';
import {
  clearToasts,
  dismissToast,
  muteToasts,
  setToastsPaused,
  tickToasts,
  unmuteToasts,
  useToasts,
  type Toast,
} from './toasts';

export const TOAST_TICK_MS = 200;
const HOUR = 3_600_000;
const YEAR = 365 * 24 * HOUR;

export function mutedLabel(mutedUntil: number, now = Date.now()): string {
  if (mutedUntil - now > YEAR) return 'Alert pop-ups muted';
  // The hour and two-digit minute in the user's own clock (12 or 24 hours), as elsewhere.
  const time = new Date(mutedUntil).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  return `Alert pop-ups muted until ${time}`;
}

export function AlertToasts() {
  const { toasts, paused, mutedUntil } = useToasts();
  const [hover, setHover] = useState(false);
  const [menu, setMenu] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const held = hover || paused;
  const expanded = held || menu;
  const heldRef = useRef(held);
  useEffect(() => {
    heldRef.current = held;
  }, [held]);

  const any = toasts.length > 0;
  // The stack leaves with its last pop-up, and the pointer with it: the section is gone before
  // any pointer-leave could arrive, so the hold and the mute menu end here, or the next pop-up
  // would stay held and expanded for good.
  if (!any && (menu || hover)) {
    setMenu(false);
    setHover(false);
  }
  useEffect(() => {
    if (!any) return;
    const timer = setInterval(() => {
      if (!heldRef.current && document.visibilityState === 'visible') tickToasts(TOAST_TICK_MS);
    }, TOAST_TICK_MS);
    return () => clearInterval(timer);
  }, [any]);

  // A mute that runs out while shown takes its button away.
  const muted = mutedUntil !== null && mutedUntil > now;
  useEffect(() => {
    if (mutedUntil === null || mutedUntil - Date.now() > YEAR) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, mutedUntil - Date.now()) + 50);
    return () => clearTimeout(timer);
  }, [mutedUntil]);

  if (!any) {
    if (!muted || mutedUntil === null) return null;
    return (
      <button
        type="button"
        title="Turn alert pop-ups back on"
        onClick={unmuteToasts}
        className="fixed bottom-[var(--update-banner-room,1rem)] right-4 z-[55] inline-flex items-center gap-2 rounded-full border border-line bg-surface/95 px-3.5 py-2 text-xs font-medium text-muted shadow-lg backdrop-blur transition hover:text-ink"
      >
        <BellOff className="size-3.5" aria-hidden />
        <span>
          {mutedLabel(mutedUntil)}
          <span className="px-[0.2em]"> · </span>
          <span className="text-ink underline-offset-2 hover:underline">Unmute</span>
        </span>
      </button>
    );
  }

  const live = toasts.filter((t) => !t.leaving);
  const stack = live.length ? live.slice(0, 3) : toasts.slice(0, 3);
  const shown = expanded ? toasts.slice(0, 3) : stack;
  const more = toasts.length - 3;

  return (
    <section
      aria-label="Alerts"
      aria-live="polite"
      className="fixed bottom-[var(--update-banner-room,1rem)] right-4 z-[55] flex flex-col gap-2"
      style={{ width: 'min(360px, calc(100vw - 32px))' }}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => {
        setHover(false);
        setMenu(false);
      }}
    >
      {expanded && (
        <div className="relative flex items-center justify-end gap-1 text-xs">
          <ControlButton
            title={paused ? 'Let alerts close on their own again' : 'Keep alerts on screen'}
            onClick={() => setToastsPaused(!paused)}
          >
            {paused ? <Play className="size-3.5" aria-hidden /> : <Pause className="size-3.5" aria-hidden />}
            {paused ? 'Resume' : 'Pause'}
          </ControlButton>
          <ControlButton title="Mute alert pop-ups" onClick={() => setMenu(!menu)} expanded={menu}>
            <BellOff className="size-3.5" aria-hidden />
            Mute
          </ControlButton>
          <ControlButton title="Dismiss every alert pop-up" onClick={clearToasts}>
            <X className="size-3.5" aria-hidden />
            Clear all
          </ControlButton>
          {menu && (
            <div
              role="menu"
              aria-label="Mute alert pop-ups"
              className="absolute bottom-full right-0 mb-1.5 w-60 rounded-xl border border-line bg-surface p-1.5 shadow-xl"
            >
              {[
                { label: 'For 1 hour', ms: HOUR },
                { label: 'For 8 hours', ms: 8 * HOUR },
                { label: 'Until I turn them back on', ms: null },
              ].map((o) => (
                <button
                  key={o.label}
                  type="button"
                  role="menuitem"
                  className="flex w-full rounded-lg px-2.5 py-1.5 text-left text-sm text-ink hover:bg-surface-sunken"
                  onClick={() => {
                    setMenu(false);
                    muteToasts(o.ms);
                  }}
                >
                  {o.label}
                </button>
              ))}
              <p className="px-2.5 pb-1 pt-1.5 text-xs text-muted">Alerts still appear in Alerts and on the badge.</p>
            </div>
          )}
        </div>
      )}

      {expanded ? (
        <>
          {shown.map((t) => (
            <AlertToast key={t.id} toast={t} held={held} />
          ))}
          {more > 0 && <p className="text-right text-xs font-medium text-muted">+{more} more</p>}
        </>
      ) : (
        <div className="relative">
          {stack
            .slice(1)
            .reverse()
            .map((t, i, behind) => {
              const depth = behind.length - i;
              return (
                <div
                  key={t.id}
                  aria-hidden
                  className="absolute inset-x-0 bottom-0 h-full rounded-2xl border border-line bg-surface shadow-md"
                  style={{ transform: `translateY(${-10 * depth}px) scale(${1 - 0.05 * depth})` }}
                />
              );
            })}
          {stack[0] && <AlertToast toast={stack[0]} held={held} />}
          {live.length > 1 && (
            <span className="absolute -left-2 -top-2 z-10 grid h-5 min-w-5 place-items-center rounded-full bg-ink px-1.5 text-[11px] font-semibold text-white tabular-nums">
              {live.length}
            </span>
          )}
        </div>
      )}
    </section>
  );
}

function ControlButton({
  title,
  onClick,
  expanded,
  children,
}: {
  title: string;
  onClick: () => void;
  expanded?: boolean;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-expanded={expanded}
      onClick={onClick}
      className="inline-flex h-7 items-center gap-1 rounded-full border border-line bg-surface/95 px-2.5 font-medium text-ink shadow-sm backdrop-blur transition hover:border-ink/30"
    >
      {children}
    </button>
  );
}

function AlertToast({ toast, held }: { toast: Toast; held: boolean }) {
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setEntered(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  const open = () => {
    toast.onOpen?.();
    dismissToast(toast.id);
  };
  const critical = toast.severity === 'critical';
  const away = toast.leaving || !entered;
  return (
    <div
      role="alert"
      data-toast-id={toast.id}
      className={`relative overflow-hidden rounded-2xl border border-line bg-surface shadow-xl transition duration-200 ease-out ${
        away ? 'translate-x-8 opacity-0' : 'translate-x-0 opacity-100'
      }`}
    >
      <div className="flex items-start gap-3 p-3 pr-2">
        {toast.image ? (
          <button
            type="button"
            aria-label="Open alert"
            onClick={open}
            className="relative h-12 w-[72px] shrink-0 overflow-hidden rounded-lg bg-surface-sunken"
          >
            <img src={toast.image} alt="" className="size-full object-cover" />
            <span
              className={`absolute left-1 top-1 size-2 rounded-full ring-2 ring-white ${severityDot(toast.severity)}`}
              aria-hidden
            />
          </button>
        ) : (
          <span
            className={`grid size-10 shrink-0 place-items-center rounded-full ${
              critical ? 'bg-accent/10 text-accent' : 'bg-surface-sunken text-ink'
            }`}
          >
            {critical ? <ShieldAlert className="size-5" aria-hidden /> : <BellRing className="size-5" aria-hidden />}
          </span>
        )}
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-semibold text-ink">{toast.title}</p>
          <p className="line-clamp-2 text-xs text-muted">
            <span className="font-medium text-ink/80">{toast.source}</span>
            {toast.detail ? ` · ${toast.detail}` : ''}
          </p>
          {toast.onOpen && (
            <button
              type="button"
              onClick={open}
              className="mt-1.5 text-xs font-semibold text-ink underline-offset-2 hover:underline"
            >
              View
            </button>
          )}
        </div>
        <IconButton label="Dismiss" icon={X} variant="close" onClick={() => dismissToast(toast.id)} />
      </div>
      <div
        aria-hidden
        data-testid="toast-progress"
        className={`absolute bottom-0 left-0 h-0.5 transition-[width] duration-200 ease-linear ${
          critical ? 'bg-accent' : 'bg-ink/30'
        } ${held ? 'opacity-40' : ''}`}
        style={{ width: `${(toast.remaining / toast.duration) * 100}%` }}
      />
    </div>
  );
}
