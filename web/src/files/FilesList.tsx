import { useEffect, useMemo, useState } from 'react';
import { AlertTriangle, Film, Trash2 } from 'lucide-react';
import { useChats } from '../chats/chatsStore';
import { deleteVideo, formatTime, listVideos, videoStatusLabel, type VideoListEntry } from '../videos/videos';
import { openVideoPanel } from '../videos/VideoSheet';
import { IconButton } from '../components/IconButton';
import { Spinner } from '../components/Spinner';
import { Skeleton } from '../components/SidePanel';
import { useDialogs } from '../components/DialogProvider';

let cache: VideoListEntry[] | null = null;

/** Forgets the last loaded list (it belongs to the session that loaded it). */
export function forgetFilesCache(): void {
  cache = null;
}

export function FilesList({ onNavigate }: { onNavigate?: () => void }) {
  const { chats } = useChats();
  const dialogs = useDialogs();
  const [videos, setVideos] = useState<VideoListEntry[] | null>(cache);
  const [failed, setFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chatKey = useMemo(() => chats.map((c) => `${c.id}:${c.status}`).join('|'), [chats]);

  useEffect(() => {
    let alive = true;
    listVideos().then((list) => {
      if (!alive) return;
      if (list) {
        cache = list;
        setVideos(list);
        setFailed(false);
      } else if (!cache) {
        setFailed(true);
      }
    });
    return () => {
      alive = false;
    };
  }, [chatKey]);

  const remove = async (v: VideoListEntry) => {
    const yes = await dialogs.confirm({
      title: 'Delete this video?',
      description: `${v.name} and its transcript will be removed. The chat and its messages stay.`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    setError(null);
    const before = videos;
    setVideos((list) => (list ? list.filter((x) => x.id !== v.id) : list));
    const ok = await deleteVideo(v.chatId, v.id);
    if (ok) {
      cache = cache ? cache.filter((x) => x.id !== v.id) : cache;
    } else {
      setVideos(before);
      setError("Couldn't delete that video. Try again.");
    }
  };

  if (failed && !videos) {
    return (
      <p role="alert" className="mx-2 flex items-start gap-2 rounded-lg bg-accent/[0.06] px-2.5 py-2 text-sm text-ink">
        <AlertTriangle className="mt-0.5 size-4 shrink-0 text-accent" aria-hidden />
        Couldn't load your files. Switch tabs to try again.
      </p>
    );
  }
  if (!videos) {
    return (
      <div className="flex flex-col gap-2 px-2.5 py-1" aria-label="Loading files">
        {[0, 1, 2].map((i) => (
          <div key={i} className="flex items-center gap-2.5 py-1.5">
            <Skeleton className="size-8 rounded-lg" />
            <div className="flex flex-1 flex-col gap-1.5">
              <Skeleton className="h-3 w-3/4" />
              <Skeleton className="h-2.5 w-1/2" />
            </div>
          </div>
        ))}
      </div>
    );
  }
  return (
    <div>
      {error && (
        <p role="alert" className="px-3 pb-1 text-xs text-accent">
          {error}
        </p>
      )}
      {videos.length === 0 ? (
        <p className="px-3 py-2 text-sm text-muted">Videos you upload will be listed here.</p>
      ) : (
        <ul className="flex flex-col gap-0.5">
          {videos.map((v) => {
            const chatTitle = chats.find((c) => c.id === v.chatId)?.title ?? v.chatTitle;
            const line = [
              videoStatusLabel(v.status),
              typeof v.durationSec === 'number' ? formatTime(v.durationSec) : null,
              chatTitle || null,
            ]
              .filter(Boolean)
              .join(' · ');
            const busy = v.status === 'PROCESSING' || v.status === 'UPLOADING';
            const failedVideo = v.status === 'FAILED';
            return (
              <li key={v.id} className="group relative">
                <button
                  type="button"
                  onClick={() => {
                    openVideoPanel({ chatId: v.chatId, videoId: v.id });
                    onNavigate?.();
                  }}
                  className="flex w-full items-center gap-2.5 rounded-lg py-1.5 pl-2 pr-9 text-left transition hover:bg-surface-sunken"
                >
                  <span
                    className={`grid size-8 shrink-0 place-items-center rounded-lg ${
                      failedVideo ? 'bg-accent/[0.08] text-accent' : 'bg-surface-sunken text-muted'
                    }`}
                  >
                    {busy ? (
                      <Spinner className="size-4" />
                    ) : failedVideo ? (
                      <AlertTriangle className="size-4" aria-label="Failed" role="img" />
                    ) : (
                      <Film className="size-4" aria-hidden />
                    )}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm text-ink">{v.name}</span>
                    <span className="block truncate text-xs text-muted">{line}</span>
                  </span>
                </button>
                <IconButton
                  label={`Delete ${v.name}`}
                  icon={Trash2}
                  variant="row"
                  tone="danger"
                  iconClassName="size-3.5"
                  onClick={() => void remove(v)}
                  className="absolute right-1 top-1/2 -translate-y-1/2 opacity-0 focus:opacity-100 group-hover:opacity-100"
                />
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
