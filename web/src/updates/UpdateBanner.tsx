// The notice in the window's corner that offers a new version, shows its
// notes and installs it with a progress bar. Shown on the sign-in screen too,
// so a signed-out user gets updates as well.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Download, X } from 'lucide-react';
import { checkUpdate, installUpdate, type UpdateInfo } from '../bridge/nativeBridge';
import { track } from '../telemetry/telemetry';
import { IconButton } from '../components/IconButton';
import { Spinner } from '../components/Spinner';

export const UPDATE_CHECK_MS = 360 * 60 * 1000;
/** Holds the version the user put off with "Later"; it outlives restarts. */
export const UPDATE_SNOOZE_KEY = 'velmora-update-snoozed';
const INSTALL_FAILED = "The update didn't install. Try again.";

function snoozedVersion(): string | null {
  try {
    return localStorage.getItem(UPDATE_SNOOZE_KEY);
  } catch {
    return null;
  }
}

function snooze(version: string): void {
  try {
    localStorage.setItem(UPDATE_SNOOZE_KEY, version);
  } catch {
    // Ignored: "Later" then hides the notice only until the next check.
  }
}

/** The text under the progress bar for a progress value (0 to 100). */
function progressText(progress: number): string {
  return progress >= 99 ? 'Installing… Velmora will restart.' : `Downloading… ${Math.round(progress)}%`;
}

/**
 * While the notice shows, the room it takes at the window's bottom (its height, the 16 px below
 * it and 16 px above it). The screen, the sign-in screen and side panels end that far up and the
 * alert pop-ups sit above it, so nothing stays under the notice out of reach.
 */
const ROOM_VAR = '--update-banner-room';

function useBannerRoom(box: RefObject<HTMLDivElement | null>, shown: boolean) {
  useLayoutEffect(() => {
    const el = box.current;
    if (!shown || !el) return;
    const root = document.documentElement;
    const publish = () => root.style.setProperty(ROOM_VAR, `${Math.ceil(el.getBoundingClientRect().height) + 32}px`);
    publish();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      root.style.removeProperty(ROOM_VAR);
    };
  }, [box, shown]);
}

const button = 'inline-flex h-8 items-center justify-center rounded-full px-3.5 text-xs font-semibold transition';

export function UpdateBanner() {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useBannerRoom(box, info !== null && !hidden);

  const check = useCallback(
    () =>
      checkUpdate().then(
        (found) => {
          // No release leaves a notice already shown as it is.
          if (!found || typeof found.version !== 'string') return;
          setInfo({ version: found.version, notes: typeof found.notes === 'string' ? found.notes : '' });
          setHidden(snoozedVersion() === found.version);
        },
        () => undefined, // the next periodic check tries again
      ),
    [],
  );

  useEffect(() => {
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_MS);
    return () => clearInterval(timer);
  }, [check]);

  const install = async (version: string) => {
    setError(null);
    setProgress(0);
    track('update_started', { version });
    try {
      await installUpdate((percent) => setProgress(percent));
      // Success never gets here: the app restarts.
    } catch (err) {
      setProgress(null);
      setError(typeof err === 'string' ? err : INSTALL_FAILED);
      // The shell gave up the release when the install began: look for it again.
      void check();
    }
  };

  if (!info || hidden) return null;

  return (
    <div
      ref={box}
      role="status"
      aria-label="Update available"
      className="fixed bottom-4 right-4 z-[58] w-[340px] rounded-2xl border border-line bg-surface p-4 shadow-[0_16px_40px_-16px_rgba(17,17,19,0.35)]"
    >
      <div className="flex items-start gap-3">
        <span className="grid size-9 shrink-0 place-items-center rounded-full bg-accent/10 text-accent">
          <Download className="size-4" aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <p className={`text-sm font-semibold text-ink ${progress === null ? 'pr-6' : ''}`}>Update available</p>
          <p className="mt-0.5 text-sm text-muted">Velmora {info.version} is ready to install.</p>
          {info.notes && (
            <p data-testid="update-notes" className="mt-2 line-clamp-3 whitespace-pre-line break-words text-xs leading-relaxed text-muted">
              {info.notes}
            </p>
          )}
          {error && (
            <p role="alert" className="mt-2 text-xs font-medium text-accent">
              {error}
            </p>
          )}
          {progress === null ? (
            <div className="mt-3 flex justify-end gap-2">
              <button
                type="button"
                onClick={() => {
                  snooze(info.version);
                  setHidden(true);
                }}
                className={`${button} border border-line-strong bg-surface text-ink hover:bg-surface-sunken`}
              >
                Later
              </button>
              <button
                type="button"
                onClick={() => void install(info.version)}
                className={`${button} bg-ink text-white hover:bg-ink/85`}
              >
                Update &amp; restart
              </button>
            </div>
          ) : (
            <InstallProgress progress={progress} />
          )}
        </div>
      </div>
      {progress === null && (
        <IconButton label="Dismiss" icon={X} variant="close" onClick={() => setHidden(true)} className="absolute right-2.5 top-2.5" />
      )}
    </div>
  );
}

function InstallProgress({ progress }: { progress: number }) {
  const percent = Math.min(100, Math.max(0, Math.round(progress)));
  return (
    <div className="mt-3">
      <div
        role="progressbar"
        aria-label="Update progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="h-1.5 overflow-hidden rounded-full bg-surface-sunken"
      >
        <div className="h-full rounded-full bg-accent transition-[width] duration-300" style={{ width: `${percent}%` }} />
      </div>
      <p className="mt-2 flex items-center gap-2 text-xs text-muted">
        <Spinner className="size-3.5" />
        {progressText(progress)}
      </p>
    </div>
  );
}
