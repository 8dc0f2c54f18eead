// Connecting one camera in five steps: what it watches for, which camera (a
// webcam of this computer or a network camera by its RTSP address), the area,
// the rules and where alerts go. Finishing creates the camera, hosted here,
// and hands the picture that is already open to its runner.
//
// Every open of a webcam and every test connection counts as an attempt; an
// answer that arrives after a newer attempt began, or after the wizard went
// away, is released at once and never shown.
//
// This file holds the wizard's state, its attempts and the finish; each step's form is a file of
// its own (`WatchForStep`, `CameraStep`, `RulesStep`, `AlertsStep`; the area is the `ZoneEditor`).

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Check } from 'lucide-react';
import { rtspStart, rtspStop } from '../../bridge/nativeBridge';
import { Spinner } from '../../components/Spinner';
import { notificationsAllowed, requestNotifications } from '../../bridge/notifications';
import { camerasApi, SOMETHING_WENT_WRONG } from '../api';
import { dropCamera, upsertCamera } from '../camerasStore';
import { hostIdentity, NETWORK_DEVICE_LABEL, saveCameraAddress, saveDeviceId } from '../hostIdentity';
import { reserveRunner, startRunner } from '../runners';
import {
  deviceCameraError,
  listCameras,
  networkCameraError,
  openDeviceCamera,
  stopTracks,
} from '../cameraDevices';
import { defaultConfig, WORKFLOWS, type CategoryId, type WorkflowId } from '../workflows';
import type { Zone } from '../types';
import { LiveVideo } from '../CameraCard';
import { ZoneEditor } from '../editors/ZoneEditor';
import { canContinue, provisionalId, type SourceKind, WIZARD_STEPS } from './steps';
import { WatchFor } from './WatchForStep';
import { CameraStep } from './CameraStep';
import { RulesStep, type NewPerson } from './RulesStep';
import { AlertsStep, type DiscordTest } from './AlertsStep';

const NEW_CAMERA = 'New camera';

const button =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-full px-4 text-sm font-semibold transition disabled:opacity-40';
const primary = `${button} bg-ink text-white hover:bg-ink/85`;
const outline = `${button} border border-line-strong bg-surface font-medium text-ink hover:border-ink/40`;

export function ConnectCameraWizard({
  onClose,
  onCancel,
  onProgress,
}: {
  onClose: () => void;
  onCancel: () => void;
  onProgress: (progress: boolean) => void;
}) {
  const [draftId] = useState(provisionalId);
  const [step, setStep] = useState(0);
  const [category, setCategory] = useState<CategoryId | null>(null);
  const [workflow, setWorkflow] = useState<WorkflowId | null>(null);
  const [name, setName] = useState('');
  const [config, setConfig] = useState<Record<string, unknown>>({});
  const [zone, setZone] = useState<Zone | null>(null);
  const [source, setSource] = useState<SourceKind>('device');
  // Webcam
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [deviceId, setDeviceId] = useState<string | null>(null);
  const [deviceError, setDeviceError] = useState<string | null>(null);
  const [deviceTried, setDeviceTried] = useState(false);
  // Network camera
  const [address, setAddress] = useState('');
  const [playlist, setPlaylist] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [netError, setNetError] = useState<string | null>(null);
  // Rules and alerts
  const [people, setPeople] = useState<NewPerson[]>([]);
  const [discord, setDiscord] = useState('');
  const [discordTest, setDiscordTest] = useState<DiscordTest>('idle');
  const [notify, setNotify] = useState(true);
  const [notifyAllowed, setNotifyAllowed] = useState(notificationsAllowed);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [closingNote, setClosingNote] = useState<string | null>(null);

  const attempt = useRef(0);
  const connects = useRef(0);
  const closed = useRef(false);
  const streamRef = useRef<MediaStream | null>(null);
  const tested = useRef(false);
  const handedOver = useRef(false);

  const progress = step > 0 || workflow !== null;
  const progressRef = useRef(onProgress);
  useLayoutEffect(() => {
    progressRef.current = onProgress;
  });
  useEffect(() => {
    progressRef.current(progress);
  }, [progress]);

  const dropStream = () => {
    stopTracks(streamRef.current);
    streamRef.current = null;
    setStream(null);
  };

  // Going away before the camera was handed over leaves no camera open.
  useEffect(() => {
    closed.current = false;
    return () => {
      closed.current = true;
      attempt.current += 1;
      if (handedOver.current) return;
      stopTracks(streamRef.current);
      streamRef.current = null;
      if (tested.current) void rtspStop(draftId);
    };
  }, [draftId]);

  const stale = (mine: number) => mine !== attempt.current || closed.current;

  const openDevice = async (wanted?: string) => {
    const mine = ++attempt.current;
    setDeviceTried(true);
    setDeviceError(null);
    dropStream();
    let opened: MediaStream;
    try {
      opened = await openDeviceCamera(wanted);
    } catch (err) {
      if (!stale(mine)) setDeviceError(deviceCameraError(err));
      return;
    }
    if (stale(mine)) {
      stopTracks(opened);
      return;
    }
    streamRef.current = opened;
    setStream(opened);
    // Labels are known once a camera is open, so the list comes after.
    let list: MediaDeviceInfo[] = [];
    try {
      list = await listCameras();
    } catch {
      list = [];
    }
    if (stale(mine)) return;
    setDevices(list);
    setDeviceId(opened.getVideoTracks()[0]?.getSettings().deviceId || wanted || null);
  };

  const connect = async () => {
    const url = address.trim();
    if (!url || connecting) return;
    const mine = ++attempt.current;
    const connection = ++connects.current;
    setNetError(null);
    setPlaylist(null);
    setConnecting(true);
    tested.current = true;
    try {
      const src = await rtspStart(draftId, url);
      if (stale(mine)) {
        // A newer connection under the same id replaced this one already.
        if (connection === connects.current) void rtspStop(draftId);
        return;
      }
      setPlaylist(src);
    } catch (err) {
      if (!stale(mine)) setNetError(networkCameraError(err));
    } finally {
      if (!stale(mine)) setConnecting(false);
    }
  };

  const switchSource = (next: SourceKind) => {
    if (next === source) return;
    attempt.current += 1;
    dropStream();
    if (tested.current) void rtspStop(draftId);
    setDeviceError(null);
    setNetError(null);
    setPlaylist(null);
    setConnecting(false);
    setSource(next);
    // Back on the webcam, the chosen one opens again.
    if (next === 'device') void openDevice(deviceId ?? undefined);
  };

  // Entering the camera step with a webcam chosen and none tried yet opens the default one.
  const goTo = (next: number) => {
    setStep(next);
    if (next === 1 && source === 'device' && !deviceTried) void openDevice();
  };

  const pickWorkflow = (id: WorkflowId) => {
    setWorkflow(id);
    setConfig(defaultConfig(id));
  };

  // An answer for an address that was edited (or tested again) meanwhile is not shown.
  const discordRun = useRef(0);
  const testDiscord = async () => {
    const mine = ++discordRun.current;
    setDiscordTest('testing');
    const res = await camerasApi.testDiscord(discord.trim(), name.trim() || NEW_CAMERA);
    if (mine === discordRun.current && !closed.current) setDiscordTest(res.ok ? 'ok' : { error: res.error });
  };

  const hasPicture = source === 'device' ? stream !== null : playlist !== null;

  // Once the picture shows, the name is all that "Continue" waits for: bring its field into
  // view, since under a tall preview it can sit below the fold of a small window.
  // The source switch is then scrolled wholly out of sight rather than left cut by the header.
  const nameRef = useRef<HTMLInputElement>(null);
  const sourceRef = useRef<HTMLDivElement>(null);
  const nameBlank = !name.trim();
  useEffect(() => {
    if (step !== 1 || !hasPicture || !nameBlank) return;
    nameRef.current?.scrollIntoView({ block: 'nearest' });
    const switcher = sourceRef.current;
    const body = switcher?.closest<HTMLElement>('[data-wizard-body]');
    if (!switcher || !body) return;
    const hidden = body.getBoundingClientRect().top - switcher.getBoundingClientRect().top;
    if (hidden > 0 && hidden < switcher.offsetHeight) body.scrollTop += switcher.offsetHeight - hidden;
  }, [step, hasPicture, nameBlank]);

  const startWatching = async () => {
    if (!workflow || !hasPicture || saving) return;
    setSaving(true);
    setSaveError(null);
    const url = address.trim();
    const host = hostIdentity();
    const chosen = devices.find((d) => d.deviceId === deviceId);
    const res = await camerasApi.create({
      name: name.trim(),
      workflow,
      config,
      zone,
      discordWebhookUrl: discord.trim() || null,
      notifyDesktop: notify,
      hostId: host.hostId,
      hostName: host.hostName,
      deviceLabel: source === 'network' ? NETWORK_DEVICE_LABEL : chosen?.label || 'Camera',
    });
    if (!res.ok || !res.data?.camera) {
      setSaveError(res.ok ? SOMETHING_WENT_WRONG : res.error);
      setSaving(false);
      return;
    }
    const camera = res.data.camera;
    // Until the picture is handed over, the camera list's re-match leaves the new camera alone
    // (it would open the picture a second time), and leaving the wizard takes the camera back:
    // "Stop" promised that nothing set up so far is saved.
    reserveRunner(camera.id, true);
    const abandoned = () => {
      if (!closed.current) return false;
      reserveRunner(camera.id, false);
      saveCameraAddress(camera.id);
      saveDeviceId(camera.id);
      dropCamera(camera.id);
      void camerasApi.remove(camera.id).then((gone) => {
        if (gone.ok) dropCamera(camera.id);
      });
      return true;
    };
    if (abandoned()) return;
    if (source === 'network') saveCameraAddress(camera.id, url);
    else saveDeviceId(camera.id, deviceId ?? undefined);

    // The people go on the lists before the first frame is judged.
    const failures: string[] = [];
    for (const p of people) {
      const added = await camerasApi.addPerson(camera.id, { name: p.name, image: p.image, list: p.list });
      if (abandoned()) return;
      if (!added.ok) failures.push(`${p.name}: ${added.error}`);
    }

    upsertCamera(camera);
    handedOver.current = true;
    if (source === 'network') {
      await rtspStop(draftId);
      void startRunner(camera, { kind: 'network', url });
    } else if (streamRef.current) {
      void startRunner(camera, streamRef.current);
    }
    reserveRunner(camera.id, false);

    if (failures.length) {
      setClosingNote(`Camera connected, but some people weren't added. ${failures.join(' ')}`);
      setSaving(false);
      setStep(5);
    } else {
      onClose();
    }
  };

  if (step === 5) {
    return (
      <div className="flex h-full flex-col">
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-8 text-center">
          <span className="grid size-12 place-items-center rounded-full bg-emerald-50 text-emerald-600">
            <Check className="size-6" aria-hidden />
          </span>
          <p className="text-base font-semibold text-ink">Your camera is connected and watching.</p>
          <p role="alert" className="max-w-md text-sm text-accent">
            {closingNote}
          </p>
        </div>
        <div className="flex justify-end border-t border-line px-6 py-4">
          <button type="button" className={primary} onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    );
  }

  const chosenWorkflow = workflow ? WORKFLOWS[workflow] : null;
  const preview =
    source === 'device' ? <LiveVideo stream={stream} /> : <LiveVideo src={playlist} />;

  return (
    <div className="flex h-full flex-col">
      <div className="flex flex-col gap-2 px-6 pb-4">
        <div className="flex items-baseline justify-between gap-3">
          <h3 className="text-sm font-semibold text-ink">{WIZARD_STEPS[step]}</h3>
          <span className="text-xs text-muted tabular-nums">Step {step + 1} of 5</span>
        </div>
        <div className="grid grid-cols-5 gap-1.5" aria-hidden>
          {WIZARD_STEPS.map((label, i) => (
            <span key={label} className={`h-1 rounded-full ${i <= step ? 'bg-ink' : 'bg-line-strong'}`} />
          ))}
        </div>
      </div>

      <div data-wizard-body className="min-h-0 flex-1 overflow-y-auto border-t border-line px-6 py-5">
        {step === 0 && (
          <WatchFor category={category} workflow={workflow} onCategory={setCategory} onWorkflow={pickWorkflow} />
        )}

        {step === 1 && (
          <CameraStep
            sourceRef={sourceRef}
            nameRef={nameRef}
            draftId={draftId}
            source={source}
            onSource={switchSource}
            preview={preview}
            hasPicture={hasPicture}
            deviceError={deviceError}
            devices={devices}
            deviceId={deviceId}
            onDevice={(id) => {
              setDeviceId(id);
              void openDevice(id);
            }}
            onRetryDevice={() => void openDevice(deviceId ?? undefined)}
            address={address}
            onAddress={(value) => {
              setAddress(value);
              setNetError(null);
            }}
            connecting={connecting}
            netError={netError}
            playlist={playlist}
            onConnect={() => void connect()}
            name={name}
            namePlaceholder={chosenWorkflow?.namePlaceholder}
            onName={setName}
          />
        )}

        {step === 2 && chosenWorkflow && (
          <ZoneEditor zone={zone} onChange={setZone} hint={chosenWorkflow.zoneHint}>
            {preview}
          </ZoneEditor>
        )}

        {step === 3 && workflow && (
          <RulesStep workflow={workflow} config={config} onConfig={setConfig} people={people} onPeople={setPeople} />
        )}

        {step === 4 && (
          <AlertsStep
            draftId={draftId}
            discord={discord}
            onDiscord={(value) => {
              setDiscord(value);
              discordRun.current += 1;
              setDiscordTest('idle');
            }}
            discordTest={discordTest}
            onTestDiscord={() => void testDiscord()}
            notify={notify}
            onNotify={setNotify}
            notifyAllowed={notifyAllowed}
            onAllowNotifications={() => void requestNotifications().then(() => setNotifyAllowed(notificationsAllowed()))}
            saveError={saveError}
          />
        )}
      </div>

      <div className="flex items-center justify-between gap-3 border-t border-line px-6 py-4">
        {step === 0 ? (
          <button type="button" className={outline} onClick={onCancel}>
            Cancel
          </button>
        ) : (
          <button type="button" className={outline} disabled={saving} onClick={() => goTo(step - 1)}>
            Back
          </button>
        )}
        {step < 4 ? (
          <button
            type="button"
            className={primary}
            disabled={!canContinue(step, { workflow, hasPicture, name })}
            onClick={() => goTo(step + 1)}
          >
            Continue
          </button>
        ) : (
          <button type="button" className={primary} disabled={saving} onClick={() => void startWatching()}>
            {saving && <Spinner className="size-4" />}
            Start watching
          </button>
        )}
      </div>
    </div>
  );
}
