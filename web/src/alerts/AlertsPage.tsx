// The screen of "/dashboard/alerts": open or all alerts with paging, and
// marking them seen, resolved or open again.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowRight, Camera as CameraIcon, Check, ImageOff, RotateCcw } from 'lucide-react';
import { camerasApi } from '../cameras/api';
import { useCameras } from '../cameras/camerasStore';
import { syncRunners } from '../cameras/runners';
import { CameraCard } from '../cameras/CameraCard';
import type { Alert, AlertStatus } from '../cameras/types';
import { Link } from '../session/Link';
import { router } from '../session/router';
import { Modal } from '../components/Modal';
import { Spinner } from '../components/Spinner';
import { Skeleton } from '../components/SidePanel';
import { relativeTime } from '../components/relativeTime';
import { Separated } from '../components/Separated';
import { adjustOpenCount, alertsStore, cameraLabel, pollAlerts, useAlerts } from './alerts';
import { afterStatusChange, appendPage } from './alertList';
import { severityDot } from './severity';
import { imageUrl } from '../cameras/imageUrl';

const PAGE_SIZE = 30;

function localDateTime(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export function AlertsPage() {
  const cams = useCameras(true);
  const { openCount } = useAlerts(false);
  const [filter, setFilter] = useState<'open' | 'all'>('open');
  const [cameraId, setCameraId] = useState<string | null>(null);
  const [alerts, setAlerts] = useState<Alert[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [changing, setChanging] = useState<string | null>(null);
  const [opened, setOpened] = useState<Alert | null>(null);
  const request = useRef(0);
  const changingRef = useRef(false);
  const filterRef = useRef(filter);
  useEffect(() => {
    filterRef.current = filter;
  }, [filter]);

  useEffect(() => {
    if (cams.loaded) syncRunners(cams.cameras);
  }, [cams.loaded, cams.cameras]);

  const load = useCallback(
    async (before?: string) => {
      const mine = ++request.current;
      if (before) setLoadingMore(true);
      const res = await camerasApi.alerts({ status: filter, cameraId: cameraId ?? undefined, before, limit: PAGE_SIZE });
      if (mine !== request.current) return;
      setLoading(false);
      setLoadingMore(false);
      if (!res.ok) {
        setError(res.error);
        return;
      }
      setError(null);
      const page = Array.isArray(res.data?.alerts) ? res.data.alerts : [];
      setHasMore(Boolean(res.data?.hasMore));
      setAlerts((list) => (before ? appendPage(list, page) : appendPage([], page)));
    },
    [filter, cameraId],
  );

  // From the first page when a filter changes or the open count moves, but
  // not for the move of a status change of this page itself.
  const ownCount = useRef<number | null>(null);
  const loadedWith = useRef<typeof load | null>(null);
  useEffect(() => {
    const sameFilters = loadedWith.current === load;
    loadedWith.current = load;
    if (sameFilters && (changingRef.current || ownCount.current === openCount)) {
      ownCount.current = null;
      return;
    }
    ownCount.current = null;
    void load();
  }, [load, openCount]);

  const changeStatus = async (alert: Alert, status: AlertStatus) => {
    changingRef.current = true;
    setChanging(alert.id);
    const res = await camerasApi.setAlert(alert.id, status);
    if (!res.ok || !res.data?.alert) {
      changingRef.current = false;
      setChanging(null);
      setError(res.ok ? 'Something went wrong. Try again.' : res.error);
      return;
    }
    const updated = res.data.alert;
    // The list and the filter as they are now: either may have changed while the call ran.
    const { openDelta } = afterStatusChange([], alert, updated, filter);
    setAlerts((list) => afterStatusChange(list, alert, updated, filterRef.current).list);
    setOpened((o) => (o && o.id === alert.id ? updated : o));
    setChanging(null);
    setError(null);
    if (openDelta) {
      ownCount.current = Math.max(0, alertsStore.get().openCount + openDelta);
      adjustOpenCount(openDelta);
    }
    changingRef.current = false;
    void pollAlerts();
  };

  const cameras = cams.cameras;
  const showEmpty = !loading && alerts.length === 0;

  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 px-6 py-8">
      <header className="flex flex-col gap-1">
        <h1 className="text-2xl font-semibold tracking-tight text-ink">Alerts</h1>
        <p className="text-sm text-muted">What your cameras caught, with the photo taken at that moment.</p>
      </header>

      {cameras.length > 0 && (
        <section className="flex flex-col gap-3" aria-label="Camera feeds">
          <div className="flex items-center justify-between">
            <h2 className="text-sm font-semibold text-ink">Camera feeds</h2>
            <Link
              href="/dashboard/cameras"
              className="inline-flex items-center gap-1 text-sm font-medium text-muted transition hover:text-ink"
            >
              All cameras <ArrowRight className="size-3.5" aria-hidden />
            </Link>
          </div>
          <div className="grid grid-cols-2 gap-3 sm:grid-cols-3 md:grid-cols-6">
            {cameras.slice(0, 6).map((c) => (
              <CameraCard
                key={c.id}
                camera={c}
                compact
                selected={cameraId === c.id}
                onOpen={() => setCameraId((id) => (id === c.id ? null : c.id))}
              />
            ))}
          </div>
        </section>
      )}

      <div className="flex flex-wrap items-center gap-3">
        <div className="inline-flex rounded-full border border-line bg-surface p-0.5" role="group" aria-label="Status">
          {(['open', 'all'] as const).map((f) => (
            <button
              key={f}
              type="button"
              aria-pressed={filter === f}
              onClick={() => setFilter(f)}
              className={`h-8 rounded-full px-3.5 text-sm font-medium transition ${
                filter === f ? 'bg-ink text-white' : 'text-muted hover:text-ink'
              }`}
            >
              {f === 'open' ? `Open${openCount > 0 ? ` · ${openCount}` : ''}` : 'All'}
            </button>
          ))}
        </div>
        {cameras.length > 1 && (
          <select
            aria-label="Camera"
            value={cameraId ?? ''}
            onChange={(e) => setCameraId(e.target.value || null)}
            className="h-9 rounded-full border border-line bg-surface px-3 text-sm text-ink outline-none focus:border-ink/40"
          >
            <option value="">All cameras</option>
            {cameras.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        )}
      </div>
      {error && (
        <p role="alert" className="-mt-3 text-sm text-accent">
          {error}
        </p>
      )}

      {loading ? (
        <ul className="flex flex-col gap-2" aria-label="Loading alerts">
          {[0, 1, 2].map((i) => (
            <li key={i}>
              <Skeleton className="h-[76px] w-full rounded-2xl" />
            </li>
          ))}
        </ul>
      ) : showEmpty ? (
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-dashed border-line-strong px-6 py-14 text-center">
          <p className="text-base font-semibold text-ink">{filter === 'open' ? 'No open alerts' : 'No alerts yet'}</p>
          {cameras.length > 0 ? (
            <p className="text-sm text-muted">You&apos;ll see them here the moment a camera catches something.</p>
          ) : (
            <>
              <p className="text-sm text-muted">Connect a camera to start getting alerts.</p>
              <button
                type="button"
                onClick={() => router.push('/dashboard/cameras')}
                className="mt-2 inline-flex h-9 items-center gap-2 rounded-full bg-ink px-4 text-sm font-semibold text-white transition hover:bg-ink/85"
              >
                <CameraIcon className="size-4" aria-hidden />
                Add a camera
              </button>
            </>
          )}
        </div>
      ) : (
        <ul className="flex flex-col gap-2" aria-label="Alerts list">
          {alerts.map((a) => (
            <AlertRow
              key={a.id}
              alert={a}
              busy={changing === a.id}
              disabled={changing !== null}
              onOpen={() => setOpened(a)}
              onSeen={() => void changeStatus(a, 'acknowledged')}
            />
          ))}
        </ul>
      )}

      {hasMore && !loading && (
        <button
          type="button"
          disabled={loadingMore}
          onClick={() => void load(alerts.at(-1)?.createdAt)}
          className="inline-flex h-9 items-center justify-center gap-2 self-center rounded-full border border-line-strong bg-surface px-4 text-sm font-medium text-ink transition hover:border-ink/40 disabled:opacity-50"
        >
          {loadingMore && <Spinner />}
          Load more
        </button>
      )}

      <AlertDialog alert={opened} busy={changing !== null} onClose={() => setOpened(null)} onStatus={changeStatus} />
    </div>
  );
}

function AlertRow({
  alert,
  busy,
  disabled,
  onOpen,
  onSeen,
}: {
  alert: Alert;
  busy: boolean;
  disabled: boolean;
  onOpen: () => void;
  onSeen: () => void;
}) {
  const image = imageUrl(alert.imagePath);
  let meta = `${cameraLabel(alert)} · ${relativeTime(alert.createdAt)}`;
  if (alert.status !== 'open') meta += ` · ${alert.status}`;
  if (alert.deliveryError) meta += ' · Discord failed';
  return (
    <li
      data-alert-id={alert.id}
      className="flex items-center gap-3 rounded-2xl border border-line bg-surface p-2.5 pr-3 transition hover:border-ink/20"
    >
      <button type="button" onClick={onOpen} className="flex min-w-0 flex-1 items-center gap-3 text-left">
        {image ? (
          <img src={image} alt="" loading="lazy" className="h-14 w-24 shrink-0 rounded-lg bg-surface-sunken object-cover" />
        ) : (
          <span className="h-14 w-24 shrink-0 rounded-lg bg-surface-sunken" aria-hidden />
        )}
        <span className="flex min-w-0 flex-col gap-0.5">
          <span className="flex min-w-0 items-center gap-2">
            <span className={`size-2 shrink-0 rounded-full ${severityDot(alert.severity)}`} aria-hidden />
            <span className="truncate text-sm font-semibold text-ink">{alert.title}</span>
          </span>
          <span className="truncate text-xs text-muted">
            <Separated text={meta} />
          </span>
          {alert.detail && <span className="hidden truncate text-xs text-muted md:block">{alert.detail}</span>}
        </span>
      </button>
      {alert.status === 'open' && (
        <button
          type="button"
          title="Mark as seen"
          disabled={disabled}
          onClick={onSeen}
          className="inline-flex h-8 shrink-0 items-center gap-1.5 rounded-full border border-line-strong px-3 text-xs font-medium text-ink transition hover:border-ink/40 disabled:opacity-50"
        >
          {busy ? <Spinner className="size-3.5" /> : <Check className="size-3.5" aria-hidden />}
          Seen
        </button>
      )}
    </li>
  );
}

function AlertDialog({
  alert,
  busy,
  onClose,
  onStatus,
}: {
  alert: Alert | null;
  busy: boolean;
  onClose: () => void;
  onStatus: (alert: Alert, status: AlertStatus) => Promise<void>;
}) {
  // The last alert stays drawn while the dialog fades out.
  const [shown, setShown] = useState<Alert | null>(alert);
  if (alert && alert !== shown) setShown(alert);
  const a = alert ?? shown;
  const image = imageUrl(a?.imagePath);
  return (
    <Modal
      open={alert !== null}
      onClose={onClose}
      size="lg"
      title={a?.title}
      description={a ? `${cameraLabel(a)} · ${localDateTime(a.createdAt)}` : undefined}
    >
      {a && (
        <div className="flex flex-col gap-4">
          {image ? (
            <img src={image} alt="" className="max-h-[420px] w-full rounded-xl bg-surface-sunken object-contain" />
          ) : (
            <div className="flex h-40 flex-col items-center justify-center gap-1.5 rounded-xl bg-surface-sunken text-muted">
              <ImageOff className="size-5" aria-hidden />
              <span className="text-xs">No photo</span>
            </div>
          )}
          {a.detail && <p className="text-sm text-ink">{a.detail}</p>}
          {a.deliveryError ? (
            <p className="text-sm text-accent">Discord: {a.deliveryError}</p>
          ) : a.delivered ? (
            <p className="text-sm text-muted">Posted to Discord.</p>
          ) : null}
          <div className="flex justify-end gap-2">
            {a.status === 'open' ? (
              <>
                <DialogButton disabled={busy} onClick={() => void onStatus(a, 'acknowledged')}>
                  <Check className="size-4" aria-hidden /> Mark as seen
                </DialogButton>
                <DialogButton primary disabled={busy} onClick={() => void onStatus(a, 'resolved')}>
                  Resolved
                </DialogButton>
              </>
            ) : (
              <DialogButton disabled={busy} onClick={() => void onStatus(a, 'open')}>
                <RotateCcw className="size-4" aria-hidden /> Reopen
              </DialogButton>
            )}
          </div>
        </div>
      )}
    </Modal>
  );
}

function DialogButton({
  primary,
  disabled,
  onClick,
  children,
}: {
  primary?: boolean;
  disabled: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex h-9 items-center gap-1.5 rounded-full px-4 text-sm font-semibold transition disabled:opacity-50 ${
        primary ? 'bg-ink text-white hover:bg-ink/85' : 'border border-line-strong text-ink hover:border-ink/40'
      }`}
    >
      {children}
    </button>
  );
}
