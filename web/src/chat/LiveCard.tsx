import { useEffect, useRef, useState } from 'react';
import { Search, Square, Wallet } from 'lucide-react';
import { hideStream, showStream } from '../cameras/streamRelease';
import type { MessageContent } from '../chats/types';
import { stopActiveLive, useLiveFeed } from '../slots/slots';
import { Alert } from '../components/Alert';
import { LiveDot } from '../components/LiveDot';
import { Button } from '../components/Button';
import { elapsedText, liveSummary, pieceLength } from './liveText';

type LiveContent = Extract<MessageContent, { type: 'live' }>;

export const MOTION_RECENT_MS = 3_000;
const SHOWN_PIECES = 40;

const PIECE_COLOURS: Record<string, string> = {
  ready: 'bg-emerald-500',
  indexing: 'bg-amber-400',
  uploading: 'bg-sky-400',
  failed: 'bg-accent',
};

function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    const id = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(id);
  }, [ticking]);
  return now;
}

function LivePicture({ stream }: { stream: MediaStream }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const video = ref.current;
    if (!video) return;
    showStream(video, stream);
    return () => hideStream(video, stream);
  }, [stream]);
  return <video ref={ref} autoPlay muted playsInline className="h-full w-full object-cover" />;
}

export function LiveCard({
  chatId,
  seq,
  content,
  onOpenVideo,
  onFindMoment,
  onAddBalance,
}: {
  chatId: string;
  seq: number;
  content: LiveContent;
  onOpenVideo: (videoId: string) => void;
  onFindMoment: () => void;
  onAddBalance: () => void;
}) {
  const live = useLiveFeed();
  const here = Boolean(live && live.chatId === chatId && live.seq === seq && content.state === 'recording');
  const now = useNow(here);
  const started = Date.parse(content.startedAt);
  const ended = content.endedAt ? Date.parse(content.endedAt) : now;
  const segments = content.segments ?? [];
  const anyReady = segments.some((s) => s.state === 'ready' && s.videoId);
  const moving = live?.motionAt != null && now - live.motionAt < MOTION_RECENT_MS;

  return (
    <div className="overflow-hidden rounded-2xl border border-line bg-surface">
      {here && live?.stream && (
        <div className="relative aspect-video bg-ink">
          <LivePicture stream={live.stream} />
          {content.motionOnly && (
            <span
              className={`absolute left-3 top-3 rounded-full px-2 py-0.5 text-[11px] font-semibold ${
                moving ? 'bg-accent text-white' : 'bg-black/55 text-white/85'
              }`}
            >
              {moving ? 'Movement' : 'Quiet'}
            </span>
          )}
        </div>
      )}
      <div className="flex flex-col gap-3 px-4 py-3.5">
        <div className="flex items-center gap-2 text-sm">
          {here ? (
            <span className="flex shrink-0 items-center gap-1.5 font-semibold text-accent">
              <LiveDot />
              Live
            </span>
          ) : (
            <span className="shrink-0 font-semibold text-ink">Live feed ended</span>
          )}
          <span className="min-w-0 truncate text-ink/80">· {content.camera}</span>
          <span className="ml-auto shrink-0 font-mono text-xs text-muted tabular-nums">
            {Number.isFinite(started) ? elapsedText(ended - started) : ''}
          </span>
        </div>
        <p className="text-xs text-muted">{liveSummary(content)}</p>
        {segments.length > 0 ? (
          <div className="flex h-5 items-end gap-[3px]">
            {segments.slice(-SHOWN_PIECES).map((s) => {
              // A piece that failed before it was registered was never sent (it may still be on the computer that recorded it).
              const state = s.state === 'failed' && !s.videoId ? 'not sent' : s.state;
              const title = `${new Date(s.startedAt).toLocaleTimeString()} · ${s.durationSec}s · ${state}`;
              const cls = `h-full w-2 rounded-sm ${PIECE_COLOURS[s.state] ?? 'bg-line-strong'}`;
              return s.state === 'ready' && s.videoId ? (
                <button
                  key={s.startedAt}
                  type="button"
                  title={title}
                  aria-label={title}
                  onClick={() => onOpenVideo(s.videoId!)}
                  className={`${cls} transition hover:opacity-75`}
                />
              ) : (
                <span key={s.startedAt} title={title} className={cls} />
              );
            })}
          </div>
        ) : (
          here && (
            <p className="text-sm text-ink/80">
              The first piece is sent after {pieceLength(content.segmentSec)}
              {content.motionOnly ? ' if something moves' : ''}.
            </p>
          )
        )}
        {content.error && (
          <Alert text={content.error}>
            {content.code === 'insufficient_balance' && (
              <Button variant="primary" icon={<Wallet className="size-3.5" aria-hidden />} onClick={onAddBalance}>
                Add balance
              </Button>
            )}
          </Alert>
        )}
        {content.state === 'recording' && !here && <p className="text-sm text-muted">Recording in another window.</p>}
        {(here || anyReady) && (
          <div className="flex gap-2">
            {here && (
              <Button variant="dark" icon={<Square className="size-3 fill-current" aria-hidden />} onClick={() => stopActiveLive()}>
                Stop
              </Button>
            )}
            {anyReady && (
              <Button icon={<Search className="size-3.5" aria-hidden />} onClick={onFindMoment}>
                Find a moment
              </Button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
