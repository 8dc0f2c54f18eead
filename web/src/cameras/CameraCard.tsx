// A camera at a glance: its picture (live when this computer watches it),
// status and the line about what it saw last.

import { useLayoutEffect, useRef, useState } from 'react';
import { Camera as CameraIcon } from 'lucide-react';
import { relativeTime } from '../components/relativeTime';
import { Separated } from '../components/Separated';
import { attachPlaylist } from './hls';
import { imageUrl } from './imageUrl';
import { hideStream, showStream } from './streamRelease';
import { hostIdentity } from './hostIdentity';
import { useRunnerStatus, type FrameSummary, type RunnerStatusEntry } from './runnerStatus';
import { workflowOf } from './workflows';
import { ZoneShade } from './editors/ZoneEditor';
import type { Camera, Zone } from './types';

type Shown = 'online' | 'offline' | 'paused' | 'error';

const STATUS: Record<Shown, { label: string; dot: string }> = {
  online: { label: 'Watching', dot: 'bg-emerald-400 animate-pulse' },
  offline: { label: 'Offline', dot: 'bg-white/50' },
  paused: { label: 'Paused', dot: 'bg-amber-400' },
  error: { label: 'Needs attention', dot: 'bg-accent' },
};

/** The status shown: the local runner's first, else the record's. */
export function shownStatus(camera: Camera, runner: RunnerStatusEntry | null): Shown {
  if (runner?.status === 'watching') return 'online';
  if (runner?.status === 'error') return 'error';
  return STATUS[camera.status] ? camera.status : 'offline';
}

export function CameraStatusBadge({ camera }: { camera: Camera }) {
  const runner = useRunnerStatus(camera.id);
  const s = STATUS[shownStatus(camera, runner)];
  return (
    <span className="inline-flex items-center gap-1.5 rounded-full bg-black/60 px-2 py-0.5 text-[11px] font-medium text-white backdrop-blur">
      <span className={`size-1.5 rounded-full ${s.dot}`} aria-hidden />
      {s.label}
    </span>
  );
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The grey line of a card: what the last frame answer said, else when it last alerted or was seen. */
export function cameraSummaryLine(camera: Camera, summary: FrameSummary | null | undefined): string {
  if (summary && typeof summary.note === 'string' && summary.note) return summary.note;
  if (summary) {
    if (camera.workflow === 'illegal_parking') {
      const plates = Array.isArray(summary.plates) ? summary.plates.slice(0, 3).map(String) : [];
      const vehicles = `${count(summary.vehicles)} vehicles`;
      return plates.length ? `${vehicles} · ${plates.join(', ')}` : vehicles;
    }
    const persons = count(summary.persons);
    const names = Array.isArray(summary.names) ? summary.names.map(String) : [];
    if (camera.workflow === 'unauthorized_access' && names.length) return `${persons} people · ${names.join(', ')}`;
    return persons === 1 ? '1 person' : `${persons} people`;
  }
  if (camera.lastAlertAt) return `Last alert ${relativeTime(camera.lastAlertAt)}`;
  return `Seen ${relativeTime(camera.lastSeenAt)}`;
}

/**
 * An autoplaying, muted picture of a stream or a playlist; empty without either. The element
 * lets go of its picture before it leaves the page (a layout effect's clean-up runs while it is
 * still there), so it is never taken out while it plays.
 */
export function LiveVideo({ stream, src }: { stream?: MediaStream | null; src?: string | null }) {
  const ref = useRef<HTMLVideoElement>(null);
  useLayoutEffect(() => {
    const v = ref.current;
    if (!v) return;
    if (stream) {
      showStream(v, stream);
      v.play().catch(() => undefined);
      return () => hideStream(v, stream);
    }
    if (src) {
      const player = attachPlaylist(v, src, () => undefined);
      v.play().catch(() => undefined);
      return () => player.detach();
    }
    v.srcObject = null;
    v.removeAttribute('src');
  }, [stream, src]);
  return <video ref={ref} autoPlay muted playsInline crossOrigin="anonymous" className="size-full object-cover" />;
}

export function ZoneOverlay({ zone }: { zone: Zone | null }) {
  return zone ? <ZoneShade zone={zone} strong={false} /> : null;
}

export function CameraPreview({
  camera,
  showZone = false,
  compact = false,
}: {
  camera: Camera;
  showZone?: boolean;
  compact?: boolean;
}) {
  const runner = useRunnerStatus(camera.id);
  const snapshot = imageUrl(camera.snapshotPath);
  const [failed, setFailed] = useState<string | null>(null);
  let picture;
  if (runner?.stream || runner?.videoSrc) {
    picture = <LiveVideo stream={runner.stream} src={runner.videoSrc} />;
  } else if (snapshot && failed !== snapshot) {
    picture = (
      <img src={snapshot} alt="" loading="lazy" className="size-full object-cover" onError={() => setFailed(snapshot)} />
    );
  } else {
    // On a small card the status badge covers the top corner: the note sits in one line at
    // the bottom instead.
    picture = compact ? (
      <div className="flex size-full items-end justify-center gap-1.5 pb-2.5 text-white/50">
        <CameraIcon className="size-4" aria-hidden />
        <span className="text-xs">No picture yet</span>
      </div>
    ) : (
      <div className="flex size-full flex-col items-center justify-center gap-1.5 text-white/50">
        <CameraIcon className="size-6" aria-hidden />
        <span className="text-xs">No picture yet</span>
      </div>
    );
  }
  return (
    <div className="relative aspect-video w-full overflow-hidden bg-neutral-900">
      {picture}
      {showZone && <ZoneOverlay zone={camera.zone} />}
    </div>
  );
}

export function CameraCard({
  camera,
  onOpen,
  compact = false,
  selected = false,
}: {
  camera: Camera;
  onOpen: () => void;
  compact?: boolean;
  selected?: boolean;
}) {
  const runner = useRunnerStatus(camera.id);
  const workflow = workflowOf(camera.workflow);
  const Icon = workflow?.icon ?? CameraIcon;
  const host =
    camera.hostId && camera.hostId === hostIdentity().hostId ? 'this computer' : camera.hostName || 'not attached';
  const open = camera.openAlerts ?? 0;
  return (
    <button
      type="button"
      onClick={onOpen}
      aria-pressed={compact ? selected : undefined}
      className={`group flex w-full flex-col overflow-hidden rounded-2xl border bg-surface text-left transition hover:border-ink/25 hover:shadow-sm ${
        selected ? 'border-ink ring-2 ring-ink/10' : 'border-line'
      }`}
    >
      <div className="relative w-full">
        <CameraPreview camera={camera} showZone={!compact} compact={compact} />
        <span className="absolute left-2 top-2">
          <CameraStatusBadge camera={camera} />
        </span>
        {open > 0 && (
          <span className="absolute right-2 top-2 rounded-full bg-accent px-2 py-0.5 text-[11px] font-semibold text-white tabular-nums">
            {open}
          </span>
        )}
      </div>
      <div className={`flex min-w-0 flex-col gap-0.5 ${compact ? 'px-3 py-2' : 'px-4 py-3'}`}>
        <span className="truncate text-sm font-semibold text-ink">{camera.name}</span>
        {!compact && (
          <span className="flex min-w-0 items-center gap-1.5 text-xs text-muted">
            <Icon className="size-3.5 shrink-0" aria-hidden />
            <span className="truncate">
              <Separated text={`${camera.workflowLabel || workflow?.label || camera.workflow} · ${host}`} />
            </span>
          </span>
        )}
        <span className={`truncate text-xs ${runner?.error ? 'text-accent' : 'text-muted'}`}>
          <Separated text={runner?.error ?? cameraSummaryLine(camera, runner?.last)} />
        </span>
      </div>
    </button>
  );
}
