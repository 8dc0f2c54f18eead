// A camera opened from the cameras page: its picture and state, and for
// editors pausing, moving its watching to this computer, its rules, site,
// place on the map, area, people lists and alert delivery; its recent alerts;
// removing it. Every change of the record is one field group; a successful
// answer replaces the camera in the store and in a runner of this computer.
// The site, location, alert delivery and recent alerts are files of their own beside this one.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Laptop, Pause, Play, Trash2 } from 'lucide-react';
import { rtspStart, rtspStop } from '../../bridge/nativeBridge';
import { useDialogs } from '../../components/DialogProvider';
import { FormSection, SidePanel } from '../../components/SidePanel';
import { relativeTime } from '../../components/relativeTime';
import { Separated } from '../../components/Separated';
import { camerasApi, SOMETHING_WENT_WRONG, type CameraPerson, type CameraUpdate } from '../api';
import { dropCamera, upsertCamera } from '../camerasStore';
import {
  hostIdentity,
  isNetworkCamera,
  NETWORK_DEVICE_LABEL,
  RTSP_EXAMPLE,
  saveCameraAddress,
  savedCameraAddress,
  saveDeviceId,
} from '../hostIdentity';
import { refreshRunnerCamera, startRunner, stopRunner, hasRunner } from '../runners';
import {
  deviceCameraError,
  listCameras,
  networkCameraError,
  openDeviceCamera,
  stopTracks,
} from '../cameraDevices';
import { useRunnerStatus } from '../runnerStatus';
import { workflowOf } from '../workflows';
import type { Alert, Camera, Zone } from '../types';
import { CameraPreview, CameraStatusBadge, LiveVideo } from '../CameraCard';
import { WorkflowSettings } from '../editors/WorkflowSettings';
import { ZoneEditor } from '../editors/ZoneEditor';
import { PeopleEditor } from '../editors/PeopleEditor';
import { inputClass, Note, primaryButton, smallButton } from '../editors/fields';
import { SiteTracking } from './SiteTracking';
import { LocationEditor } from './LocationEditor';
import { AlertDelivery } from './AlertDelivery';
import { RecentAlerts } from './RecentAlerts';
import { personRequest } from './people';
import { imageUrl } from '../imageUrl';

export type Action = 'pause' | 'host' | 'rules' | 'group' | 'track' | 'location' | 'zone' | 'discord' | 'notify';

export function CameraDetailPanel({
  camera,
  onClose,
  canEdit,
}: {
  camera: Camera | null;
  onClose: () => void;
  canEdit: boolean;
}) {
  // The last camera stays drawn while the panel slides away.
  const [shown, setShown] = useState(camera);
  if (camera && camera !== shown) setShown(camera);
  const c = camera ?? shown;
  return (
    <SidePanel
      open={camera !== null}
      onClose={onClose}
      size="lg"
      title={c?.name || 'Camera'}
      description={c ? (workflowOf(c.workflow)?.label ?? c.workflowLabel ?? c.workflow) : undefined}
    >
      {c && camera && <CameraDetail key={c.id} camera={c} onClose={onClose} canEdit={canEdit} />}
    </SidePanel>
  );
}

export function CameraDetail({ camera, onClose, canEdit }: { camera: Camera; onClose: () => void; canEdit: boolean }) {
  const dialogs = useDialogs();
  const runner = useRunnerStatus(camera.id);
  const [busy, setBusy] = useState<Action | null>(null);
  // What the last action answered; the location's answer shows under its own button, far below.
  const [message, setMessage] = useState<{ ok: boolean; text: string; action?: Action } | null>(null);
  const [people, setPeople] = useState<CameraPerson[]>([]);
  const [alerts, setAlerts] = useState<Alert[]>([]);
  const [name, setName] = useState(camera.name);
  const [rules, setRules] = useState<Record<string, unknown>>(() => structuredClone(camera.config ?? {}));
  const [drawing, setDrawing] = useState(false);
  const [draftZone, setDraftZone] = useState<Zone | null>(camera.zone);
  const [drawStream, setDrawStream] = useState<MediaStream | null>(null);
  const drawRef = useRef<{ stream: MediaStream | null; wanted: boolean }>({ stream: null, wanted: false });

  const { hostId, hostName } = hostIdentity();
  const hostedHere = camera.hostId === hostId;
  const workflow = workflowOf(camera.workflow);

  const loadDetail = async () => {
    const res = await camerasApi.get(camera.id);
    return res.ok ? res.data : null;
  };

  useEffect(() => {
    let live = true;
    void loadDetail().then((d) => {
      if (!live) return;
      setPeople(Array.isArray(d?.people) ? d.people : []);
      setAlerts(Array.isArray(d?.alerts) ? d.alerts : []);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once per camera (the panel is rebuilt per id)
  }, []);

  const stopDrawStream = () => {
    drawRef.current.wanted = false;
    stopTracks(drawRef.current.stream);
    drawRef.current.stream = null;
    setDrawStream(null);
  };
  useEffect(
    () => () => {
      drawRef.current.wanted = false;
      stopTracks(drawRef.current.stream);
    },
    [],
  );

  const fail = (text: string) => setMessage({ ok: false, text });

  /**
   * Saves one field group. `handOver` runs with the saved camera before the store learns of
   * it, so a runner started there is in place before the list's watchers would start one.
   */
  const save = async (
    fields: CameraUpdate,
    action: Action,
    handOver?: (saved: Camera) => void,
  ): Promise<Camera | null> => {
    setBusy(action);
    setMessage(null);
    const res = await camerasApi.update(camera.id, fields);
    setBusy(null);
    if (!res.ok || !res.data?.camera) {
      setMessage({ ok: false, text: res.ok ? SOMETHING_WENT_WRONG : res.error, action });
      return null;
    }
    const saved = res.data.camera;
    handOver?.(saved);
    upsertCamera(saved);
    refreshRunnerCamera(saved);
    setMessage({ ok: true, text: 'Saved.', action });
    return saved;
  };

  const togglePause = async () => {
    await save({ enabled: !camera.enabled }, 'pause', (saved) => {
      if (camera.enabled) stopRunner(camera.id);
      else if (saved.hostId === hostId) void startRunner({ ...saved, enabled: true });
    });
  };

  /** Opens this computer's webcam for the camera: the one of its label when there is one. */
  const openMatchingWebcam = async (): Promise<{ stream: MediaStream; deviceId: string; label: string }> => {
    // Device labels stay empty until a camera has been opened, so the default opens first.
    let stream = await openDeviceCamera();
    const devices = await listCameras().catch(() => [] as MediaDeviceInfo[]);
    const openedId = () => stream.getVideoTracks()[0]?.getSettings().deviceId ?? '';
    const match = camera.deviceLabel ? devices.find((d) => d.label === camera.deviceLabel) : undefined;
    if (match?.deviceId && match.deviceId !== openedId()) {
      stopTracks(stream);
      stream = await openDeviceCamera(match.deviceId);
    }
    const deviceId = openedId();
    return { stream, deviceId, label: devices.find((d) => d.deviceId === deviceId)?.label || 'Camera' };
  };

  const watchWebcamHere = async () => {
    let opened: Awaited<ReturnType<typeof openMatchingWebcam>>;
    try {
      opened = await openMatchingWebcam();
    } catch (err) {
      fail(deviceCameraError(err));
      return;
    }
    const saved = await save({ hostId, hostName, deviceLabel: opened.label, enabled: true }, 'host', (moved) => {
      saveDeviceId(camera.id, opened.deviceId || undefined);
      void startRunner(moved, opened.stream);
    });
    if (!saved) {
      stopTracks(opened.stream);
      return;
    }
    setMessage({ ok: true, text: 'Now watching from this computer.' });
  };

  // A network camera is watched here through its address: the one this computer keeps, else
  // one the user gives. It never falls back to whatever webcam is present.
  const watchNetworkHere = async () => {
    let url = savedCameraAddress(camera.id);
    if (!url) {
      const typed = await dialogs.prompt({
        title: 'Watch from this computer',
        description: "The camera's RTSP address. It stays on this computer.",
        placeholder: RTSP_EXAMPLE,
        confirmLabel: 'Connect',
        maxLength: 2000,
      });
      url = typed?.trim();
      if (!url) return;
    }
    setBusy('host');
    setMessage(null);
    try {
      // The address is tried before the camera moves here.
      await rtspStart(camera.id, url);
    } catch (err) {
      setBusy(null);
      fail(networkCameraError(err));
      return;
    }
    const saved = await save({ hostId, hostName, deviceLabel: NETWORK_DEVICE_LABEL, enabled: true }, 'host', (moved) => {
      saveCameraAddress(camera.id, url);
      void startRunner(moved, { kind: 'network', url });
    });
    if (!saved) {
      void rtspStop(camera.id);
      return;
    }
    setMessage({ ok: true, text: 'Now watching from this computer.' });
  };

  const watchHere = async () => {
    if (isNetworkCamera(camera)) await watchNetworkHere();
    else {
      setBusy('host');
      setMessage(null);
      await watchWebcamHere();
      setBusy(null);
    }
  };

  const startDrawing = () => {
    setDraftZone(camera.zone);
    setDrawing(true);
    // A webcam hosted here without a live picture is opened for the drawing; a network camera
    // draws on its snapshot instead.
    if (runner?.stream || runner?.videoSrc || !hostedHere || isNetworkCamera(camera)) return;
    drawRef.current.wanted = true;
    openDeviceCamera(undefined)
      .then((s) => {
        if (!drawRef.current.wanted) return stopTracks(s);
        drawRef.current.stream = s;
        setDrawStream(s);
      })
      .catch(() => undefined);
  };

  const endDrawing = () => {
    setDrawing(false);
    stopDrawStream();
  };

  const saveZone = async () => {
    if (await save({ zone: draftZone }, 'zone')) endDrawing();
  };

  const addPeople = async (rows: Array<{ name: string; image: string; list: string }>) => {
    const failures: string[] = [];
    for (const row of rows) {
      const res = await camerasApi.addPerson(camera.id, personRequest(row, people));
      if (!res.ok) failures.push(`${row.name}: ${res.error}`);
    }
    const d = await loadDetail();
    if (d && Array.isArray(d.people)) setPeople(d.people);
    return failures.length ? `Not added. ${failures.join(' ')}` : null;
  };

  const removePerson = async (personId: string) => {
    const res = await camerasApi.removePerson(camera.id, personId);
    if (res.ok) setPeople((list) => list.filter((p) => p.id !== personId));
    else fail(res.error);
  };

  const removeCamera = async () => {
    const yes = await dialogs.confirm({
      title: `Remove ${camera.name}?`,
      description: 'Its alerts and authorized people are deleted too.',
      confirmLabel: 'Remove',
      danger: true,
    });
    if (!yes) return;
    const res = await camerasApi.remove(camera.id);
    if (!res.ok) {
      fail(res.error);
      return;
    }
    stopRunner(camera.id);
    // This computer forgets the picture source too, address and all.
    saveDeviceId(camera.id, undefined);
    saveCameraAddress(camera.id, undefined);
    dropCamera(camera.id);
    onClose();
  };

  const hostLine = [
    hostedHere ? 'On this computer' : camera.hostName ? `On ${camera.hostName}` : 'No computer attached',
    camera.deviceLabel ? `· ${camera.deviceLabel}` : null,
    `· seen ${relativeTime(camera.lastSeenAt)}`,
  ]
    .filter(Boolean)
    .join(' ');
  const trouble = runner?.error ?? camera.statusDetail ?? null;
  const acting = busy !== null;
  const snapshot = imageUrl(camera.snapshotPath);

  let drawingPicture: ReactNode = null;
  if (runner?.stream || runner?.videoSrc) drawingPicture = <LiveVideo stream={runner.stream} src={runner.videoSrc} />;
  else if (drawStream) drawingPicture = <LiveVideo stream={drawStream} />;
  else if (snapshot) drawingPicture = <img src={snapshot} alt="" draggable={false} />;

  return (
    <div className="flex flex-col pb-6">
      <div className="flex flex-col gap-3 px-5 pt-5">
        <div className="relative overflow-hidden rounded-xl">
          <CameraPreview camera={camera} showZone />
          <span className="absolute left-2.5 top-2.5">
            <CameraStatusBadge camera={camera} />
          </span>
        </div>
        <p className="text-sm text-muted" data-testid="camera-host-line">
          <Separated text={hostLine} />
          {trouble && (
            <span className="text-accent">
              <Separated text={` · ${trouble}`} />
            </span>
          )}
        </p>
        {canEdit && (
          <div className="flex flex-wrap gap-2">
            <button type="button" className={smallButton} disabled={acting} onClick={() => void togglePause()}>
              {camera.enabled ? <Pause className="size-3.5" aria-hidden /> : <Play className="size-3.5" aria-hidden />}
              {camera.enabled ? 'Pause' : 'Resume'}
            </button>
            {/* A stopped runner's last status stays published (its error shows), so ask whether one runs. */}
            {(!hostedHere || !hasRunner(camera.id)) && (
              <button type="button" className={smallButton} disabled={acting} onClick={() => void watchHere()}>
                <Laptop className="size-3.5" aria-hidden /> Watch from this computer
              </button>
            )}
          </div>
        )}
        {message && message.action !== 'location' && <Note text={message.text} good={message.ok} />}
      </div>

      {canEdit && (
        <div className="mt-2 flex flex-col divide-y divide-line border-t border-line">
          <FormSection title="Rules">
            <label className="flex flex-col gap-1.5">
              <span className="text-sm text-ink">Name</span>
              <input
                maxLength={60}
                value={name}
                onChange={(e) => setName(e.target.value)}
                className={`${inputClass} max-w-sm`}
              />
            </label>
            <div className="pt-2">
              <WorkflowSettings workflow={camera.workflow} config={rules} onChange={setRules} />
            </div>
            <div>
              <button
                type="button"
                className={primaryButton}
                disabled={acting || !name.trim()}
                onClick={() => void save({ name: name.trim(), config: rules }, 'rules')}
              >
                Save
              </button>
            </div>
          </FormSection>

          <FormSection title="Site & tracking">
            <SiteTracking camera={camera} save={save} busy={acting} onError={fail} />
          </FormSection>

          <FormSection title="Location">
            <LocationEditor
              camera={camera}
              save={save}
              busy={acting}
              answer={message?.action === 'location' ? message : null}
            />
          </FormSection>

          <FormSection title="Area">
            {drawing ? (
              <div className="flex flex-col gap-3">
                <ZoneEditor zone={draftZone} onChange={setDraftZone} hint={workflow?.zoneHint ?? 'Draw the area to watch'}>
                  {drawingPicture}
                </ZoneEditor>
                <div className="flex gap-2">
                  <button type="button" className={primaryButton} disabled={acting} onClick={() => void saveZone()}>
                    Save area
                  </button>
                  <button
                    type="button"
                    className={smallButton}
                    onClick={() => {
                      setDraftZone(camera.zone);
                      endDrawing();
                    }}
                  >
                    Cancel
                  </button>
                </div>
              </div>
            ) : (
              <div>
                <button type="button" className={smallButton} disabled={acting} onClick={startDrawing}>
                  {camera.zone ? 'Redraw area' : 'Draw an area'}
                </button>
              </div>
            )}
          </FormSection>

          {camera.workflow === 'unauthorized_access' && (
            <FormSection
              title="People lists"
              hint="Adding a photo under an existing name on the same list adds it to that person (up to 5) for better matching."
            >
              <PeopleEditor
                people={people.map((p) => ({ key: p.id, name: p.name, list: p.list, photos: p.photos }))}
                onAdd={addPeople}
                onRemove={(key) => void removePerson(key)}
              />
            </FormSection>
          )}

          <FormSection title="Alerts">
            <AlertDelivery camera={camera} save={save} busy={acting} />
          </FormSection>
        </div>
      )}

      <FormSection title="Recent alerts">
        <RecentAlerts alerts={alerts} />
      </FormSection>

      {canEdit && (
        <FormSection title="Remove">
          <div>
            <button
              type="button"
              className="inline-flex h-8 items-center gap-1.5 rounded-lg border border-accent/40 px-3 text-sm font-medium text-accent transition hover:bg-accent/5"
              onClick={() => void removeCamera()}
            >
              <Trash2 className="size-3.5" aria-hidden /> Remove camera
            </button>
          </div>
        </FormSection>
      )}
    </div>
  );
}
