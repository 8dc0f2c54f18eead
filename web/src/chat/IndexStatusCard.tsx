import { useState } from 'react';
import { CheckCircle2, FileText, Play, RefreshCw, Search, Sparkles } from 'lucide-react';
import type { MessageContent } from '../chats/types';
import type { Intent } from '../asking/intents';
import { retryIndexing } from '../chats/indexing';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { Spinner } from '../components/Spinner';

type IndexContent = Extract<MessageContent, { type: 'index-status' }>;

export function IndexStatusCard({
  chatId,
  content,
  suggest,
  onWatch,
  onPick,
}: {
  chatId: string;
  content: IndexContent;
  suggest: boolean;
  onWatch: () => void;
  onPick: (intent: Intent) => void;
}) {
  const [retrying, setRetrying] = useState(false);
  const [retryError, setRetryError] = useState<string | null>(null);
  const name = content.fileName || 'Your video';

  if (content.state === 'indexing') {
    return (
      <div className="flex items-start gap-3 rounded-2xl border border-line bg-surface px-4 py-3.5 text-sm text-ink/85">
        <Spinner className="mt-0.5 size-4 shrink-0 text-accent" />
        <p>Indexing {name}. This can take a few minutes, and you can leave this chat while it runs.</p>
      </div>
    );
  }
  if (content.state === 'failed') {
    return (
      <div className="flex flex-col gap-2">
        <Alert text={`${content.error || 'Indexing failed.'} (${name})`}>
          <Button
            disabled={retrying}
            icon={retrying ? <Spinner className="size-3.5" /> : <RefreshCw className="size-3.5" aria-hidden />}
            onClick={async () => {
              setRetrying(true);
              setRetryError(null);
              setRetryError(await retryIndexing(chatId, content.videoId));
              setRetrying(false);
            }}
          >
            Try again
          </Button>
        </Alert>
        {retryError && (
          <p role="alert" className="px-1 text-sm text-accent">
            {retryError}
          </p>
        )}
      </div>
    );
  }
  return (
    <div className="rounded-2xl border border-line bg-surface px-4 py-3.5">
      <p className="flex items-start gap-2.5 text-sm text-ink">
        <CheckCircle2 className="mt-0.5 size-4 shrink-0 text-emerald-600" aria-hidden />
        <span>
          <span className="font-semibold">Your video is indexed.</span> {name} is ready.
        </span>
      </p>
      {suggest && (
        <div className="mt-3 flex flex-wrap gap-2 pl-6">
          <Button variant="dark" icon={<Play className="size-3.5 fill-current" aria-hidden />} onClick={onWatch}>
            Watch video
          </Button>
          <Button icon={<Sparkles className="size-3.5" aria-hidden />} onClick={() => onPick('summary')}>
            Summarize it
          </Button>
          <Button icon={<Search className="size-3.5" aria-hidden />} onClick={() => onPick('search')}>
            Find a moment
          </Button>
          <Button icon={<FileText className="size-3.5" aria-hidden />} onClick={() => onPick('report')}>
            Make a report
          </Button>
        </div>
      )}
    </div>
  );
}
