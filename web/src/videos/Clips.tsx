import { useState } from 'react';
import { Download, Maximize2, Play, Scissors } from 'lucide-react';
import type { Moment } from '../chats/types';
import { track } from '../telemetry/telemetry';
import { Spinner } from '../components/Spinner';
import { releaseMedia } from './releaseMedia';
import { playOnceSettled } from './seekQueue';
import { clipUrl, downloadClip, hasLocalCopy } from './media';
import { formatRange } from './videos';

/**
 * A ref for the player of a clip: it starts once settled at the clip's start (a copy on this
 * computer begins at the range fragment's start, which the element seeks to by itself), and
 * lets go of its media once it leaves the page.
 */
export function clipPlayerRef(video: HTMLVideoElement | null): (() => void) | undefined {
  if (!video) return;
  const stopWaiting = playOnceSettled(video);
  return () => {
    stopWaiting();
    releaseMedia(video);
  };
}

/** Plays a moment in place; a video element is made only once asked. */
export function ClipPlayer({ moment, label }: { moment: Moment; label: string }) {
  const [attempt, setAttempt] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const range = formatRange(moment.startSec, moment.endSec);

  const play = () => {
    track('clip_played', { videoId: moment.videoId, local: hasLocalCopy(moment.videoId), retry: failed });
    setFailed(false);
    setLoaded(false);
    setAttempt((n) => n + 1);
    setPlaying(true);
  };

  return (
    <div className="relative aspect-video w-full overflow-hidden bg-ink">
      {playing ? (
        <>
          <video
            key={attempt}
            ref={clipPlayerRef}
            src={clipUrl(moment)}
            controls
            playsInline
            preload="auto"
            onLoadedData={() => setLoaded(true)}
            onError={() => {
              setPlaying(false);
              setFailed(true);
            }}
            className="absolute inset-0 h-full w-full bg-black object-contain"
          />
          {!loaded && (
            <div className="pointer-events-none absolute inset-0 grid place-items-center text-xs font-medium text-white/80">
              <span className="flex items-center gap-2">
                <Spinner className="size-3.5" /> Preparing clip…
              </span>
            </div>
          )}
        </>
      ) : (
        <button
          type="button"
          aria-label={`${label} ${range}`}
          onClick={play}
          className="group absolute inset-0 flex flex-col items-center justify-center gap-2 bg-[radial-gradient(circle_at_30%_20%,#2a2a30,#111113)] text-white"
        >
          <span className="grid size-11 place-items-center rounded-full bg-white/15 backdrop-blur transition group-hover:scale-105 group-hover:bg-white/25">
            <Play className="ml-0.5 size-5 fill-current" aria-hidden />
          </span>
          {failed && <span className="px-4 text-center text-xs text-white/80">Couldn't load this clip. Tap to retry.</span>}
        </button>
      )}
      {!playing && (
        <span className="pointer-events-none absolute bottom-2 right-2 rounded-md bg-black/60 px-1.5 py-0.5 font-mono text-[11px] text-white">
          {range}
        </span>
      )}
    </div>
  );
}

const ACTION =
  'inline-flex h-7 items-center gap-1.5 rounded-full px-2.5 text-xs font-medium text-ink/75 transition hover:bg-surface-sunken hover:text-ink';

export function ClipCard({
  moment,
  onExport,
  onOpenVideo,
}: {
  moment: Moment;
  onExport?: (moment: Moment) => void;
  onOpenVideo?: (moment: Moment) => void;
}) {
  return (
    <div className="overflow-hidden rounded-2xl border border-line bg-surface shadow-[0_1px_2px_rgba(17,17,19,0.04)]">
      <ClipPlayer moment={moment} label="Play clip" />
      <div className="flex flex-col gap-1 px-3.5 pb-2.5 pt-3">
        <div className="flex items-baseline justify-between gap-2">
          <p className="truncate text-sm font-medium text-ink">{moment.videoTitle || 'Video'}</p>
          <span className="shrink-0 font-mono text-[11px] text-muted">{formatRange(moment.startSec, moment.endSec)}</span>
        </div>
        {moment.caption && <p className="line-clamp-3 text-[13px] leading-snug text-muted">{moment.caption}</p>}
        <div className="-mx-1 mt-1.5 flex flex-wrap gap-0.5">
          {onOpenVideo && (
            <button type="button" className={ACTION} onClick={() => onOpenVideo(moment)}>
              <Maximize2 className="size-3.5" aria-hidden /> Open in the full video
            </button>
          )}
          {onExport && (
            <button type="button" className={ACTION} onClick={() => onExport(moment)}>
              <Scissors className="size-3.5" aria-hidden /> Adjust and export clip
            </button>
          )}
          <button type="button" className={ACTION} onClick={() => void downloadClip(moment)}>
            <Download className="size-3.5" aria-hidden /> Download clip
          </button>
        </div>
      </div>
    </div>
  );
}

export function ClipGrid({
  moments,
  onExport,
  onOpenVideo,
}: {
  moments: Moment[];
  onExport?: (moment: Moment) => void;
  onOpenVideo?: (moment: Moment) => void;
}) {
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
      {moments.map((m, i) => (
        <ClipCard key={`${m.videoId}-${m.startSec}-${m.endSec}-${i}`} moment={m} onExport={onExport} onOpenVideo={onOpenVideo} />
      ))}
    </div>
  );
}
