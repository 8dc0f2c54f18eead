// The video panel: one video of a chat with its player, the moments found in
// the chat, its transcript and its details.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type Ref,
} from 'react';
import { Download, MessageSquare, RefreshCw, VideoOff } from 'lucide-react';
import { saveMedia } from '../telemetry/saveMedia';
import { Link } from '../session/Link';
import { chatHref, getLocation, subscribeLocation } from '../session/router';
import { useChatState } from '../chats/chatState';
import { loadChat } from '../chats/loadChat';
import { track } from '../telemetry/telemetry';
import { retryIndexing } from '../chats/indexing';
import { Button } from '../components/Button';
import { SidePanel, Skeleton } from '../components/SidePanel';
import { Spinner } from '../components/Spinner';
import { fetchChatVideo, videoStreamPath, videoUrl, type ChatVideo, type VideoDetailsRecord } from './media';
import { isPlayingMoment, momentsOfVideo } from './moments';
import { queueSeeks, type SeekQueue } from './seekQueue';
import { releaseMedia } from './releaseMedia';
import { formatBytes, formatTime, videoStatusLabel } from './videos';

export interface VideoTarget {
  chatId: string;
  videoId: string;
  startSec?: number;
}

interface VideoSheetApi {
  open: (target: VideoTarget) => void;
}

const VideoSheetContext = createContext<VideoSheetApi | null>(null);

// The provider registers itself so that code outside its tree (the sidebar's
// file list) can open the panel too.
let opener: ((target: VideoTarget) => void) | null = null;

/** Opens the video panel for one video of a chat. */
export function openVideoPanel(target: VideoTarget): void {
  opener?.(target);
}

export function useVideoSheet(): VideoSheetApi {
  return useContext(VideoSheetContext) ?? { open: openVideoPanel };
}

interface Header {
  title: string;
  subtitle: string;
}

export function headerOf(video: VideoDetailsRecord): Header {
  const subtitle = [
    videoStatusLabel(video.status),
    typeof video.durationSec === 'number' ? formatTime(video.durationSec) : null,
    formatBytes(video.fileSizeBytes),
  ]
    .filter(Boolean)
    .join(' · ');
  return { title: video.fileName || video.title || 'Video', subtitle };
}

export function VideoSheetProvider({ children }: { children: ReactNode }) {
  const [sheet, setSheet] = useState<{ target: VideoTarget; round: number } | null>(null);
  const [open, setOpen] = useState(false);
  const [header, setHeader] = useState<Header | null>(null);

  const openSheet = useCallback((target: VideoTarget) => {
    track('video_opened', { chatId: target.chatId, videoId: target.videoId, fromMoment: target.startSec !== undefined });
    setHeader(null);
    setSheet((s) => ({ target, round: (s?.round ?? 0) + 1 }));
    setOpen(true);
  }, []);
  useEffect(() => {
    opener = openSheet;
    return () => {
      if (opener === openSheet) opener = null;
    };
  }, [openSheet]);
  const api = useMemo(() => ({ open: openSheet }), [openSheet]);
  const close = useCallback(() => setOpen(false), []);

  // The panel belongs to the screen it was opened on: going to another location closes it.
  useEffect(() => {
    if (!open) return;
    const openedAt = getLocation();
    return subscribeLocation(() => {
      if (getLocation() !== openedAt) setOpen(false);
    });
  }, [open, sheet]);

  return (
    <VideoSheetContext.Provider value={api}>
      {children}
      <SidePanel open={open} onClose={close} size="lg" title={header?.title ?? 'Video'} description={header?.subtitle}>
        {sheet && (
          <VideoSheet
            key={sheet.round}
            chatId={sheet.target.chatId}
            videoId={sheet.target.videoId}
            startSec={sheet.target.startSec}
            open={open}
            onHeader={setHeader}
            onClose={close}
          />
        )}
      </SidePanel>
    </VideoSheetContext.Provider>
  );
}

export interface PlayerHandle {
  seek: (seconds: number) => void;
}

export const POSITION_EVERY_MS = 250;

export function VideoPlayer({
  videoId,
  startSec,
  active = true,
  onPosition,
  ref,
}: {
  videoId: string;
  startSec?: number;
  /** False once the player is on its way out (its panel closing): it lets go of the video. */
  active?: boolean;
  onPosition?: (seconds: number) => void;
  ref?: Ref<PlayerHandle>;
}) {
  const video = useRef<HTMLVideoElement | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const [attempt, setAttempt] = useState(0);
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading');
  const seekedOnce = useRef(false);
  const lastPosition = useRef(0);
  // Moment rows clicked quickly one after another: each element's seeks go one at a time.
  const seeks = useRef<{ element: HTMLVideoElement; queue: SeekQueue } | null>(null);
  const seekOf = (v: HTMLVideoElement) => {
    if (seeks.current?.element !== v) {
      seeks.current?.queue.dispose();
      seeks.current = { element: v, queue: queueSeeks(v) };
    }
    return seeks.current.queue;
  };
  // A video that goes (the panel closed, a new attempt) takes no more seeks and lets go of its
  // media pipeline.
  const letGo = useCallback((v: HTMLVideoElement) => {
    if (seeks.current?.element === v) {
      seeks.current.queue.dispose();
      seeks.current = null;
    }
    releaseMedia(v);
  }, []);
  const holdVideo = useCallback(
    (v: HTMLVideoElement | null) => {
      video.current = v;
      if (!v) return;
      return () => {
        if (video.current === v) video.current = null;
        letGo(v);
      };
    },
    [letGo],
  );
  useEffect(() => {
    if (!active && video.current) letGo(video.current);
  }, [active, letGo]);

  useImperativeHandle(ref, () => ({
    seek(seconds: number) {
      const v = video.current;
      if (!v || !active) return;
      seekOf(v).seek(seconds);
      box.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    },
  }));

  return (
    <div ref={box} className="relative aspect-video w-full overflow-hidden rounded-2xl bg-ink">
      {state !== 'failed' && (
        <video
          key={attempt}
          ref={holdVideo}
          src={videoUrl(videoId)}
          controls
          playsInline
          preload="metadata"
          onLoadedMetadata={(e) => {
            setState('ready');
            if (active && startSec !== undefined && !seekedOnce.current) {
              seekedOnce.current = true;
              seekOf(e.currentTarget).open(startSec);
            }
          }}
          onTimeUpdate={(e) => {
            const now = Date.now();
            if (now - lastPosition.current < POSITION_EVERY_MS) return;
            lastPosition.current = now;
            onPosition?.(e.currentTarget.currentTime);
          }}
          onError={() => setState('failed')}
          className="absolute inset-0 h-full w-full object-contain"
        />
      )}
      {state === 'loading' && (
        <div aria-label="Loading video" role="status" className="absolute inset-0 grid place-items-center text-white/70">
          <Spinner className="size-5" />
        </div>
      )}
      {state === 'failed' && (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 text-white/80">
          <VideoOff className="size-6" aria-hidden />
          <p className="text-sm">This video couldn't be played.</p>
          <button
            type="button"
            onClick={() => {
              setState('loading');
              setAttempt((n) => n + 1);
            }}
            className="h-8 rounded-full bg-white/15 px-3 text-xs font-medium text-white hover:bg-white/25"
          >
            Try again
          </button>
        </div>
      )}
    </div>
  );
}

export function MomentRow({
  startSec,
  text,
  active,
  onSeek,
}: {
  startSec: number;
  text: string;
  active: boolean;
  onSeek: () => void;
}) {
  return (
    <li>
      <button
        type="button"
        onClick={onSeek}
        aria-current={active ? 'true' : undefined}
        className={`flex w-full items-start gap-3 rounded-xl px-3 py-2.5 text-left text-sm transition ${
          active ? 'bg-accent/[0.08] text-ink' : 'text-ink/85 hover:bg-surface-sunken'
        }`}
      >
        <span className={`w-14 shrink-0 pt-px font-mono text-xs ${active ? 'text-accent' : 'text-muted'}`}>
          {formatTime(startSec)}
        </span>
        <span className="min-w-0 flex-1 leading-snug">{text}</span>
      </button>
    </li>
  );
}

function DetailRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between gap-4 border-b border-line py-2.5 text-sm last:border-b-0">
      <dt className="text-muted">{label}</dt>
      <dd className="text-right text-ink">{value}</dd>
    </div>
  );
}

export function VideoDetails({
  chatId,
  video,
  onReload,
}: {
  chatId: string;
  video: VideoDetailsRecord;
  /** Loads the details again while these stay shown. */
  onReload: () => void;
}) {
  const [retrying, setRetrying] = useState(false);
  const [retryError, setRetryError] = useState<string | null>(null);
  const uploaded = video.uploadedAt ? new Date(video.uploadedAt) : null;
  const resolution = video.width && video.height ? `${video.width}×${video.height}` : null;
  return (
    <div className="flex flex-col gap-4">
      <dl className="rounded-2xl border border-line bg-surface px-4">
        <DetailRow label="Status" value={videoStatusLabel(video.status)} />
        <DetailRow
          label="Duration"
          value={typeof video.durationSec === 'number' ? formatTime(video.durationSec) : 'Not available'}
        />
        <DetailRow label="Size" value={formatBytes(video.fileSizeBytes) ?? 'Not available'} />
        {resolution && <DetailRow label="Resolution" value={resolution} />}
        <DetailRow
          label="Uploaded"
          value={uploaded && !Number.isNaN(uploaded.getTime()) ? uploaded.toLocaleString() : 'Not available'}
        />
      </dl>
      <div className="flex flex-wrap gap-2">
        <Button
          icon={<Download className="size-3.5" aria-hidden />}
          onClick={() => {
            const name = video.fileName || `${video.title || 'video'}.mp4`;
            saveMedia(videoStreamPath(video.id, true), name).catch(() => undefined);
          }}
        >
          Download original
        </Button>
        <Link
          href={chatHref(chatId)}
          className="inline-flex h-8 items-center gap-1.5 rounded-full border border-line-strong bg-surface px-3 text-xs font-medium text-ink transition hover:border-ink/30 hover:bg-surface-sunken"
        >
          <MessageSquare className="size-3.5" aria-hidden /> Open chat
        </Link>
        {video.status === 'FAILED' && (
          <Button
            variant="dark"
            disabled={retrying}
            icon={retrying ? <Spinner className="size-3.5" /> : <RefreshCw className="size-3.5" aria-hidden />}
            onClick={async () => {
              setRetrying(true);
              setRetryError(null);
              const sentence = await retryIndexing(chatId, video.id);
              setRetrying(false);
              if (sentence) setRetryError(sentence);
              onReload();
            }}
          >
            Re-index this video
          </Button>
        )}
      </div>
      {retryError && (
        <p role="alert" className="text-sm text-accent">
          {retryError}
        </p>
      )}
    </div>
  );
}

type Tab = 'moments' | 'transcript' | 'details';

export function VideoSheet({
  chatId,
  videoId,
  startSec,
  open = true,
  onHeader,
  onClose,
}: {
  chatId: string;
  videoId: string;
  startSec?: number;
  /** False while the panel closes. */
  open?: boolean;
  onHeader: (header: Header) => void;
  onClose: () => void;
}) {
  // `quiet`: a reload that keeps the shown details until new ones arrive (and when none do).
  const [load, setLoad] = useState<{ round: number; details: ChatVideo | null | undefined; quiet?: boolean }>({
    round: 0,
    details: undefined,
  });
  const [tab, setTab] = useState<Tab>('moments');
  const [position, setPosition] = useState(0);
  const player = useRef<PlayerHandle>(null);
  const chat = useChatState(chatId);
  const moments = useMemo(() => momentsOfVideo(chat.messages, videoId), [chat.messages, videoId]);
  const round = load.round;
  const quiet = load.quiet === true;

  useEffect(() => {
    let alive = true;
    fetchChatVideo(chatId, videoId).then((details) => {
      if (!alive) return;
      if (details) onHeader(headerOf(details.video));
      setLoad((l) => (quiet && !details ? { round, details: l.details } : { round, details }));
    });
    void loadChat(chatId);
    return () => {
      alive = false;
    };
  }, [chatId, videoId, round, quiet, onHeader]);

  const reload = () => setLoad((l) => ({ round: l.round + 1, details: undefined }));
  const refresh = () => setLoad((l) => ({ round: l.round + 1, details: l.details, quiet: true }));
  const details = load.details;
  const seek = (s: number) => player.current?.seek(Math.max(0, s));

  const tabs: Array<{ id: Tab; label: string }> = [
    { id: 'moments', label: moments.length ? `Moments (${moments.length})` : 'Moments' },
    { id: 'transcript', label: 'Transcript' },
    { id: 'details', label: 'Details' },
  ];

  return (
    <div className="flex flex-col gap-4 p-5">
      <VideoPlayer ref={player} videoId={videoId} startSec={startSec} active={open} onPosition={setPosition} />
      {details === undefined ? (
        <div aria-label="Loading video details" className="flex flex-col gap-3">
          <Skeleton className="h-9 w-2/3 rounded-full" />
          <Skeleton className="h-4 w-full" />
          <Skeleton className="h-4 w-5/6" />
          <Skeleton className="h-4 w-3/4" />
        </div>
      ) : details === null ? (
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-line bg-surface-muted px-6 py-8 text-center">
          <p className="font-semibold text-ink">This video isn't available.</p>
          <p className="text-sm text-muted">It may have been deleted. Try again, or close this panel.</p>
          <div className="mt-2 flex gap-2">
            <Button onClick={reload}>Try again</Button>
            <Button variant="ghost" onClick={onClose}>
              Close
            </Button>
          </div>
        </div>
      ) : (
        <>
          <div role="tablist" className="flex gap-1 rounded-full bg-surface-sunken p-1">
            {tabs.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={tab === t.id}
                onClick={() => setTab(t.id)}
                className={`h-8 flex-1 rounded-full text-xs font-medium transition ${
                  tab === t.id ? 'bg-surface text-ink shadow-[0_1px_2px_rgba(17,17,19,0.08)]' : 'text-muted hover:text-ink'
                }`}
              >
                {t.label}
              </button>
            ))}
          </div>
          <div role="tabpanel">
            {tab === 'moments' &&
              (moments.length ? (
                <ul className="flex flex-col gap-0.5">
                  {moments.map((m) => (
                    <MomentRow
                      key={`${m.startSec}-${m.endSec}`}
                      startSec={m.startSec}
                      text={m.caption || 'Matched moment'}
                      active={isPlayingMoment(position, m)}
                      onSeek={() => seek(m.startSec)}
                    />
                  ))}
                </ul>
              ) : (
                <p className="px-1 py-4 text-sm text-muted">
                  Moments from your searches and answers show up here. Ask something about this video to find some.
                </p>
              ))}
            {tab === 'transcript' &&
              (details.segments.length ? (
                <ul className="flex flex-col gap-0.5">
                  {details.segments.map((s) => (
                    <MomentRow
                      key={s.id}
                      startSec={s.startSec}
                      text={s.text}
                      active={isPlayingMoment(position, s)}
                      onSeek={() => seek(s.startSec)}
                    />
                  ))}
                </ul>
              ) : (
                <p className="px-1 py-4 text-sm text-muted">
                  {details.video.status === 'READY'
                    ? 'No transcript was produced for this video.'
                    : 'The transcript appears once indexing finishes.'}
                </p>
              ))}
            {tab === 'details' && <VideoDetails chatId={chatId} video={details.video} onReload={refresh} />}
          </div>
        </>
      )}
    </div>
  );
}
