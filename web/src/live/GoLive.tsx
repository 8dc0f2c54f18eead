// Starting a live feed: the "Go live" dialog (camera preview and options)
// and the composer's button that opens it.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ArrowRight, CameraOff, Radio } from 'lucide-react';
import { router, chatHref } from '../session/router';
import { PRICE_PER_MINUTE_USD } from '../billing/pricing';
import { LiveVideo } from '../cameras/CameraCard';
import { CheckboxRow } from '../cameras/editors/fields';
import { chatsStore } from '../chats/chatsStore';
import { initEmptyChat } from '../chats/chatState';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { LiveDot } from '../components/LiveDot';
import { Modal } from '../components/Modal';
import { Spinner } from '../components/Spinner';
import {
  CANT_RECORD,
  cameraLabel,
  deviceName,
  listLiveCameras,
  liveCameraError,
  openLiveCamera,
  stopTracks,
} from './camera';
import { DEFAULT_PIECE_SEC, PIECE_LENGTHS, liveFeedNow, startLiveFeed, useLiveFeed } from './feed';
import { canRecordVideo } from './recording';

interface LiveDialog {
  open: (chatId: string | null) => void;
}

const LiveDialogContext = createContext<LiveDialog | null>(null);

export function useLiveDialog(): LiveDialog {
  const ctx = useContext(LiveDialogContext);
  if (!ctx) throw new Error('useLiveDialog must be used inside <LiveDialogProvider>');
  return ctx;
}

export function LiveDialogProvider({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  const [chatId, setChatId] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  // Closing the dialog, however it closes, gives up a start still under way.
  const [closed, setClosed] = useState(() => new AbortController());
  const open = useCallback((id: string | null) => {
    setChatId(id);
    setRound((r) => r + 1);
    setClosed(new AbortController());
    setShown(true);
  }, []);
  const close = useCallback(() => {
    setShown(false);
    closed.abort();
  }, [closed]);
  const value = useMemo(() => ({ open }), [open]);
  return (
    <LiveDialogContext.Provider value={value}>
      {children}
      <Modal
        open={shown}
        onClose={close}
        size="md"
        title="Go live"
        description="Record a camera into this chat. Each piece is indexed as it arrives, so you can search and ask about it while it runs."
      >
        <GoLiveForm key={round} chatId={chatId} onDone={close} closed={closed.signal} />
      </Modal>
    </LiveDialogContext.Provider>
  );
}

const START_FAILED = "Couldn't start a chat. Check your connection and try again.";
const HOUR_PRICE = (PRICE_PER_MINUTE_USD * 60).toFixed(2);

const FIELD =
  'h-10 w-full rounded-xl border border-line-strong bg-surface px-3 text-sm text-ink outline-none transition focus:border-ink/40 focus:ring-4 focus:ring-accent/10 disabled:opacity-60';

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <p className="text-[13px] font-semibold text-ink">{label}</p>
      {children}
      {hint && <p className="text-xs text-muted">{hint}</p>}
    </div>
  );
}

function RunningElsewhere({ chatId, onDone }: { chatId: string; onDone: () => void }) {
  return (
    <div className="flex flex-col items-start gap-4">
      <p className="text-sm leading-relaxed text-ink">
        A live feed is already running. Stop it from its chat before starting another.
      </p>
      <Button
        variant="dark"
        size="md"
        icon={<ArrowRight className="size-4" aria-hidden />}
        onClick={() => {
          router.replace(chatHref(chatId));
          onDone();
        }}
      >
        Go to the live chat
      </Button>
    </div>
  );
}

export function GoLiveForm({
  chatId,
  onDone,
  closed,
}: {
  chatId: string | null;
  onDone: () => void;
  /** Aborts when the dialog closes. */
  closed?: AbortSignal;
}) {
  // Decided once at opening: starting a feed here must not turn this form into the notice.
  const [running] = useState(liveFeedNow);
  // Whether this view can record at all: null while it is being found out.
  const [recordable, setRecordable] = useState<boolean | null>(null);
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [deviceId, setDeviceId] = useState<string | undefined>(undefined);
  const [audio, setAudio] = useState(false);
  const [opening, setOpening] = useState(() => !running);
  const [cameraError, setCameraError] = useState<string | null>(null);
  const [segmentSec, setSegmentSec] = useState<number>(DEFAULT_PIECE_SEC);
  const [motionOnly, setMotionOnly] = useState(true);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The preview's own stream, stopped when the form goes away unless a feed took it over.
  const preview = useRef<MediaStream | null>(null);
  const openRound = useRef(0);

  // Shows a camera being opened in place of the current one (which stops at once); an
  // opening overtaken by a newer one stops its camera again.
  const showCamera = useCallback((id: string | undefined, opened: Promise<MediaStream>) => {
    const round = ++openRound.current;
    stopTracks(preview.current);
    preview.current = null;
    const current = () => round === openRound.current;
    opened
      .then(async (s) => {
        if (!current()) return stopTracks(s);
        preview.current = s;
        setStream(s);
        const list = await listLiveCameras().catch(() => []);
        if (!current()) return;
        setDevices(list);
        setDeviceId(s.getVideoTracks()[0]?.getSettings().deviceId ?? id);
      })
      .catch((err) => {
        if (current()) setCameraError(liveCameraError(err));
      })
      .finally(() => {
        if (current()) setOpening(false);
      });
  }, []);

  const reopen = (id: string | undefined, withAudio: boolean) => {
    setStream(null);
    setOpening(true);
    setCameraError(null);
    showCamera(id, openLiveCamera(id, withAudio));
  };

  useEffect(() => {
    if (running) return;
    let gone = false;
    void canRecordVideo().then((can) => {
      if (gone) return;
      setRecordable(can);
      if (can) showCamera(undefined, openLiveCamera());
      else setOpening(false);
    });
    return () => {
      gone = true;
      openRound.current += 1;
      stopTracks(preview.current);
      preview.current = null;
    };
  }, [running, showCamera]);

  if (running) return <RunningElsewhere chatId={running.chatId} onDone={onDone} />;

  const chosen = devices.find((d) => d.deviceId === deviceId);
  const label = cameraLabel(chosen?.label);

  const start = async () => {
    if (!preview.current || starting) return;
    setStarting(true);
    setError(null);
    let target = chatId;
    let made = false;
    if (!target) {
      const chat = await chatsStore.create(`Live · ${label}`);
      // A chat made for a start given up meanwhile would stay behind empty.
      if (chat && closed?.aborted) {
        void chatsStore.remove(chat.id);
        return;
      }
      if (!chat) {
        setError(START_FAILED);
        setStarting(false);
        return;
      }
      initEmptyChat(chat.id);
      target = chat.id;
      made = true;
    }
    const taken = preview.current;
    const refusal = taken ? await startLiveFeed(target, taken, { camera: label, segmentSec, motionOnly }, closed) : CANT_RECORD;
    if (refusal) {
      if (!closed?.aborted) {
        setError(refusal);
        setStarting(false);
      }
      // A chat made only for this feed would stay behind empty.
      if (made) void chatsStore.remove(target);
      return;
    }
    preview.current = null;
    router.push(chatHref(target));
    onDone();
  };

  let picture: ReactNode;
  if (stream) picture = <LiveVideo stream={stream} />;
  else if (opening) {
    picture = (
      <span className="flex items-center gap-2 text-sm text-white/80" role="status">
        <Spinner className="size-4" /> Opening camera…
      </span>
    );
  } else {
    picture = (
      <span className="flex flex-col items-center gap-2 text-sm text-white/70">
        <CameraOff className="size-6" aria-hidden /> No camera
      </span>
    );
  }

  return (
    <div className="flex flex-col gap-5">
      <div className="grid aspect-video place-items-center overflow-hidden rounded-xl bg-ink">{picture}</div>
      {recordable === false && <Alert text={CANT_RECORD} />}
      {cameraError && <Alert text={cameraError} />}

      {devices.length > 1 && (
        <Field label="Camera">
          <select
            aria-label="Camera"
            value={deviceId ?? ''}
            disabled={starting}
            onChange={(e) => {
              setDeviceId(e.target.value);
              reopen(e.target.value, audio);
            }}
            className={FIELD}
          >
            {devices.map((d, i) => (
              <option key={d.deviceId || i} value={d.deviceId}>
                {deviceName(d, i)}
              </option>
            ))}
          </select>
        </Field>
      )}

      <Field label="Send footage every" hint="Shorter pieces show up in chat sooner.">
        <div className="grid grid-cols-3 gap-2" role="group" aria-label="Send footage every">
          {PIECE_LENGTHS.map((p) => {
            const on = segmentSec === p.sec;
            return (
              <button
                key={p.sec}
                type="button"
                aria-pressed={on}
                disabled={starting}
                onClick={() => setSegmentSec(p.sec)}
                className={`h-10 rounded-xl border text-sm font-semibold transition ${
                  on
                    ? 'border-accent bg-accent/[0.07] text-accent ring-4 ring-accent/10'
                    : 'border-line-strong bg-surface text-ink hover:border-ink/30'
                }`}
              >
                {p.label}
              </button>
            );
          })}
        </div>
      </Field>

      <div className="-my-1 flex flex-col">
        <CheckboxRow
          label="Only send when something moves"
          hint="Quiet stretches aren't uploaded or charged."
          checked={motionOnly}
          onChange={setMotionOnly}
        />
        <CheckboxRow
          label="Include audio"
          hint="Lets you search what was said."
          checked={audio}
          onChange={(on) => {
            setAudio(on);
            if (recordable) reopen(deviceId, on);
          }}
        />
      </div>

      <p className="rounded-xl border border-line bg-surface-muted px-4 py-3 text-xs leading-relaxed text-muted">
        Indexing costs about ${HOUR_PRICE} per hour of footage sent (free minutes first). Works with webcams, USB
        capture devices and virtual cameras; keep this app open while it runs.
      </p>

      {error && <Alert text={error} />}

      {/* Kept at the dialog's bottom edge while the rest scrolls, so the start is always in view. */}
      <div className="sticky bottom-0 z-10 -mx-6 -mb-6 flex justify-end gap-2 border-t border-line bg-surface px-6 pb-6 pt-4">
        <Button size="md" onClick={onDone}>
          Cancel
        </Button>
        <Button
          variant="primary"
          size="md"
          disabled={!stream || starting}
          icon={starting ? <Spinner className="size-4" /> : <Radio className="size-4" aria-hidden />}
          onClick={() => void start()}
        >
          Start live feed
        </Button>
      </div>
    </div>
  );
}

/** The composer's live-feed button; `large` shows its word. */
export function GoLiveButton({ chatId = null, large = false }: { chatId?: string | null; large?: boolean }) {
  const dialog = useLiveDialog();
  const live = useLiveFeed();
  const here = live !== null && chatId !== null && live.chatId === chatId;
  return (
    <button
      type="button"
      aria-label="Go live with a camera"
      title={here ? 'Live feed running' : 'Go live with a camera'}
      onClick={() => dialog.open(chatId)}
      className={`relative flex shrink-0 items-center justify-center gap-1.5 rounded-full transition hover:bg-surface-sunken hover:text-ink ${
        large ? 'h-9 border border-line-strong px-3 text-sm font-medium' : 'size-9'
      } text-ink/75`}
    >
      <Radio className={`size-4 ${here ? 'text-accent' : ''}`} aria-hidden />
      {large && <span>Go live</span>}
      {live && (
        <span className="absolute right-0.5 top-0.5">
          <LiveDot />
        </span>
      )}
    </button>
  );
}
