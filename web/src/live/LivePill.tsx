import { Square } from 'lucide-react';
import { navigate, chatHref } from '../session/router';
import { stopActiveLive, useLiveFeed } from './feed';
import { LiveDot } from '../components/LiveDot';

export function LivePill() {
  const live = useLiveFeed();
  if (!live) return null;
  return (
    <div className="inline-flex h-8 items-center overflow-hidden rounded-full border border-accent/40 bg-surface text-xs font-semibold text-accent">
      <button
        type="button"
        title="Open the live chat"
        onClick={() => navigate(chatHref(live.chatId))}
        className="flex h-full items-center gap-1.5 pl-3 pr-2 hover:bg-accent/[0.06]"
      >
        <LiveDot />
        Live
      </button>
      <button
        type="button"
        aria-label="Stop the live feed"
        onClick={() => stopActiveLive()}
        className="grid h-full place-items-center border-l border-accent/20 px-2 hover:bg-accent/[0.06]"
      >
        <Square className="size-3 fill-current" aria-hidden />
      </button>
    </div>
  );
}
