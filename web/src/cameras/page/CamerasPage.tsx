// The screen of "/dashboard/cameras": every camera of the account by site,
// with live pictures of those this computer watches; filtering by category,
// the map, movement, groups, adding a camera and opening one.

import { useEffect, useState, type ReactNode } from 'react';
import { Bell, Camera as CameraIcon, FolderPlus, LayoutGrid, Map as MapIcon, Pencil, Plus, Route } from 'lucide-react';
import { useDialogs } from '../../components/DialogProvider';
import { IconButton } from '../../components/IconButton';
import { Separated } from '../../components/Separated';
import { Skeleton } from '../../components/SidePanel';
import { notificationsAllowed, requestNotifications } from '../../bridge/notifications';
import { camerasApi } from '../api';
import { loadCameras, useCameras } from '../camerasStore';
import { syncRunners } from '../runners';
import { runnerStatusOf, useRunnerStatusVersion } from '../runnerStatus';
import { CameraCard, shownStatus } from '../CameraCard';
import { categoryIcon, type CategoryId } from '../workflows';
import type { Camera } from '../types';
import { CameraMapView } from '../map/CameraMapView';
import { MovementPanel } from '../map/MovementPanel';
import { ConnectCameraModal } from '../wizard/ConnectCameraModal';
import { CameraDetailPanel } from '../detail/CameraDetailPanel';
import {
  categoryTallies,
  groupCameras,
  inCategory,
  readCamerasView,
  saveCamerasView,
  tally,
  type CamerasView,
  type OnlineTest,
} from './sections';

const pill =
  'inline-flex h-9 items-center gap-1.5 rounded-full px-3.5 text-sm font-medium transition disabled:opacity-40';
const outlinePill = `${pill} border border-line-strong bg-surface text-ink hover:border-ink/40`;
const primaryPill = `${pill} bg-ink font-semibold text-white hover:bg-ink/85`;

const NEW_GROUP_PROMPT = {
  title: 'New group',
  description:
    'A site or area, like “Plant 2” or “North gate”. People and vehicles are followed across the cameras in a group.',
  placeholder: 'Group name',
  confirmLabel: 'Create',
  maxLength: 60,
};

/** `openAlerts`: the count of open alerts, which the alert pipeline above the cameras keeps. */
export function CamerasPage({ openAlerts }: { openAlerts: number }) {
  const { loaded, cameras, summary, groups, canEdit, error } = useCameras(true);
  const dialogs = useDialogs();
  const [notifyOk, setNotifyOk] = useState(notificationsAllowed);
  const [view, setView] = useState<CamerasView>(readCamerasView);
  const [category, setCategory] = useState<CategoryId | null>(null);
  const [adding, setAdding] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [movement, setMovement] = useState<{ groupId: string; title: string } | null>(null);
  const [groupError, setGroupError] = useState<string | null>(null);

  useEffect(() => {
    if (loaded) syncRunners(cameras);
  }, [loaded, cameras]);

  const chooseView = (next: CamerasView) => {
    setView(next);
    saveCamerasView(next);
  };

  const groupAction = async (run: () => Promise<{ ok: boolean; error?: string }>) => {
    setGroupError(null);
    const res = await run();
    if (!res.ok) setGroupError(res.error ?? null);
    await loadCameras();
  };

  const newGroup = async () => {
    const name = await dialogs.prompt(NEW_GROUP_PROMPT);
    if (!name?.trim()) return;
    await groupAction(() => camerasApi.createGroup(name.trim()));
  };

  const editGroup = async (id: string, name: string) => {
    const answer = await dialogs.prompt({
      title: `Rename ${name}`,
      description: 'Leave it empty to delete the group (its cameras stay, ungrouped).',
      initialValue: name,
      confirmLabel: 'Save',
      maxLength: 60,
      allowEmpty: true,
    });
    if (answer === null) return;
    const trimmed = answer.trim();
    await groupAction(() => (trimmed ? camerasApi.renameGroup(id, trimmed) : camerasApi.removeGroup(id)));
  };

  const turnOnNotifications = async () => {
    if (await requestNotifications()) setNotifyOk(true);
  };

  // The figures follow what the cards and the Alerts badge show: a runner here counts as it is
  // now, not as the last list answer (up to 20 s old) had it.
  useRunnerStatusVersion();
  const statusOf = (c: Camera) => shownStatus(c, runnerStatusOf(c.id));
  const isOnline = (c: Camera) => statusOf(c) === 'online';
  const shown = inCategory(cameras, category);
  const categories = categoryTallies(cameras, isOnline);
  const tracking = cameras.some((c) => c.trackPeople);
  const opened = openId ? (cameras.find((c) => c.id === openId) ?? null) : null;
  const open = (id: string) => setOpenId(id);

  let body: ReactNode;
  if (!loaded) {
    body = (
      <div className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-4" aria-label="Loading cameras">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} className="aspect-[4/3] w-full rounded-2xl" />
        ))}
      </div>
    );
  } else if (cameras.length === 0 && error) {
    body = (
      <p role="alert" className="text-sm text-accent">
        {error}
      </p>
    );
  } else if (cameras.length === 0) {
    body = (
      <div className="flex flex-col gap-8">
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-dashed border-line-strong bg-surface/60 px-6 py-16 text-center">
          <span className="mb-2 grid size-12 place-items-center rounded-full bg-surface-sunken text-ink">
            <CameraIcon className="size-5" aria-hidden />
          </span>
          <p className="text-base font-semibold text-ink">Connect your first camera</p>
          <p className="max-w-md text-sm text-muted">
            Pick what it watches for (PPE, intrusion, face access, fire and hazards, parking, rider helmets and more), draw
            the area, and get alerts here and on Discord.
          </p>
          {canEdit && (
            <button type="button" className={`${primaryPill} mt-3`} onClick={() => setAdding(true)}>
              <Plus className="size-4" aria-hidden /> Add camera
            </button>
          )}
        </div>
        {/* Groups made before any camera stay reachable, to be renamed or deleted. */}
        {groups.map((group) => (
          <GroupSection
            key={group.id}
            title={group.name}
            cameras={[]}
            onOpen={open}
            onEdit={canEdit ? () => void editGroup(group.id, group.name) : undefined}
          />
        ))}
      </div>
    );
  } else if (view === 'map') {
    body = <CameraMapView cameras={shown} onOpenCamera={open} />;
  } else if (groups.length > 0) {
    const sorted = groupCameras(shown, groups);
    body = (
      <div className="flex flex-col gap-8">
        {sorted.groups.map(({ group, cameras: mine }) => (
          <GroupSection
            key={group.id}
            title={group.name}
            cameras={mine}
            isOnline={isOnline}
            onOpen={open}
            onMovement={
              mine.some((c) => c.trackPeople)
                ? () => setMovement({ groupId: group.id, title: `Movement · ${group.name}` })
                : undefined
            }
            onEdit={canEdit ? () => void editGroup(group.id, group.name) : undefined}
          />
        ))}
        {sorted.ungrouped.length > 0 && <GroupSection title="Not in a group" cameras={sorted.ungrouped} isOnline={isOnline} onOpen={open} />}
      </div>
    );
  } else {
    body = <CameraGrid cameras={shown} onOpen={open} />;
  }

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6 px-6 py-8">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-1">
          <h1 className="text-2xl font-semibold tracking-tight text-ink">Cameras</h1>
          <p className="text-sm text-muted">
            Each camera watches one area with simple rules and alerts you when they&apos;re broken.
          </p>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <div className="inline-flex rounded-full border border-line bg-surface p-0.5" role="group" aria-label="View">
            {(
              [
                ['grid', 'Grid', LayoutGrid],
                ['map', 'Map', MapIcon],
              ] as const
            ).map(([value, label, Icon]) => (
              <button
                key={value}
                type="button"
                aria-pressed={view === value}
                onClick={() => chooseView(value)}
                className={`inline-flex h-8 items-center gap-1.5 rounded-full px-3 text-sm font-medium transition ${
                  view === value ? 'bg-ink text-white' : 'text-muted hover:text-ink'
                }`}
              >
                <Icon className="size-3.5" aria-hidden />
                {label}
              </button>
            ))}
          </div>
          {tracking && (
            <button
              type="button"
              className={outlinePill}
              onClick={() => setMovement({ groupId: 'all', title: 'Movement · all cameras' })}
            >
              <Route className="size-4" aria-hidden /> Movement
            </button>
          )}
          {canEdit && (
            <>
              <button type="button" className={outlinePill} onClick={() => void newGroup()}>
                <FolderPlus className="size-4" aria-hidden /> New group
              </button>
              <button type="button" className={primaryPill} onClick={() => setAdding(true)}>
                <Plus className="size-4" aria-hidden /> Add camera
              </button>
            </>
          )}
        </div>
      </header>

      {!notifyOk && (
        <div className="flex flex-wrap items-center gap-3 rounded-2xl border border-amber-200 bg-amber-50 px-4 py-3">
          <Bell className="size-4 shrink-0 text-amber-700" aria-hidden />
          <p className="min-w-0 flex-1 text-sm text-ink">Turn on notifications to hear about alerts right away.</p>
          <button type="button" className={`${outlinePill} h-8`} onClick={() => void turnOnNotifications()}>
            Turn on
          </button>
        </div>
      )}

      {cameras.length > 0 && (
        <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
          <StatCard label="Watching" value={`${cameras.filter(isOnline).length} / ${cameras.length}`} />
          <StatCard label="Open alerts" value={openAlerts} tone={openAlerts > 0 ? 'accent' : undefined} />
          <StatCard label="Alerts today" value={summary.alertsToday} />
          <StatCard label="Offline" value={cameras.filter((c) => statusOf(c) === 'offline').length} />
        </div>
      )}

      {categories.length > 1 && (
        <div className="flex flex-wrap gap-2" role="group" aria-label="Categories">
          {categories.map(({ category: cat, count, online, openAlerts }) => {
            const Icon = categoryIcon(cat.id);
            const on = category === cat.id;
            return (
              <button
                key={cat.id}
                type="button"
                aria-pressed={on}
                onClick={() => setCategory(on ? null : cat.id)}
                className={`inline-flex h-10 items-center gap-2 rounded-xl border px-3 text-left text-sm transition ${
                  on ? 'border-ink bg-ink text-white' : 'border-line bg-surface text-ink hover:border-ink/30'
                }`}
              >
                <Icon className="size-4 shrink-0" aria-hidden />
                <span className="font-medium">{cat.label}</span>
                <span className={`text-xs tabular-nums ${on ? 'text-white/70' : 'text-muted'}`}>
                  {online}/{count} watching
                </span>
                {openAlerts > 0 && (
                  <span className="rounded-full bg-accent px-1.5 text-[11px] font-semibold text-white tabular-nums">
                    {openAlerts}
                  </span>
                )}
              </button>
            );
          })}
        </div>
      )}

      {body}

      {groupError && (
        <p role="alert" className="text-sm text-accent">
          {groupError}
        </p>
      )}

      <ConnectCameraModal open={adding} onClose={() => setAdding(false)} />
      <CameraDetailPanel camera={opened} canEdit={canEdit} onClose={() => setOpenId(null)} />
      <MovementPanel groupId={movement?.groupId ?? null} title={movement?.title ?? ''} onClose={() => setMovement(null)} />
    </div>
  );
}

export function StatCard({ label, value, tone }: { label: string; value: ReactNode; tone?: 'accent' }) {
  return (
    <div className="flex flex-col gap-1 rounded-2xl border border-line bg-surface px-4 py-3">
      <span className="text-xs font-medium text-muted">{label}</span>
      <span
        className={`text-xl font-semibold tracking-tight tabular-nums ${tone === 'accent' ? 'text-accent' : 'text-ink'}`}
      >
        {value}
      </span>
    </div>
  );
}

function CameraGrid({ cameras, onOpen }: { cameras: Camera[]; onOpen: (id: string) => void }) {
  return (
    <div className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-4">
      {cameras.map((c) => (
        <CameraCard key={c.id} camera={c} onOpen={() => onOpen(c.id)} />
      ))}
    </div>
  );
}

export function GroupSection({
  title,
  cameras,
  isOnline,
  onOpen,
  onMovement,
  onEdit,
}: {
  title: string;
  cameras: Camera[];
  isOnline?: OnlineTest;
  onOpen: (id: string) => void;
  onMovement?: () => void;
  onEdit?: () => void;
}) {
  const { count, online, openAlerts } = tally(cameras, isOnline);
  return (
    <section className="flex flex-col gap-3" aria-label={title}>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
        <h2 className="text-base font-semibold text-ink">{title}</h2>
        <span className="text-sm text-muted tabular-nums">
          {online}/{count} watching
          {openAlerts > 0 && (
            <span className="text-accent">
              <Separated text={` · ${openAlerts} open`} />
            </span>
          )}
        </span>
        <span className="flex-1" />
        {onMovement && (
          <button
            type="button"
            onClick={onMovement}
            className="inline-flex h-8 items-center gap-1.5 rounded-full px-3 text-sm font-medium text-muted transition hover:bg-surface-sunken hover:text-ink"
          >
            <Route className="size-4" aria-hidden /> Movement
          </button>
        )}
        {onEdit && <IconButton label={`Rename or delete ${title}`} icon={Pencil} onClick={onEdit} />}
      </div>
      {cameras.length ? (
        <CameraGrid cameras={cameras} onOpen={onOpen} />
      ) : (
        <p className="rounded-2xl border border-dashed border-line-strong px-5 py-6 text-sm text-muted">
          No cameras yet. Open a camera and pick this group under “Site &amp; tracking”.
        </p>
      )}
    </section>
  );
}
