import { useEffect, useState } from 'react';
import { RefreshCw, Upload, Wallet } from 'lucide-react';
import type { LocalUpload, MessageContent } from '../chats/types';
import { cancelUpload, retryUpload } from '../uploads/attach';
import { UploadTile } from '../components/UploadTile';
import { Separated } from '../components/Separated';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { formatBytes, formatTime } from '../videos/videos';
import { localVideoFrame } from '../uploads/probe';

type UploadContent = Extract<MessageContent, { type: 'upload' }>;

export function uploadFacts(content: Pick<UploadContent, 'fileSizeBytes' | 'durationSec'>): string {
  return [
    formatBytes(content.fileSizeBytes),
    typeof content.durationSec === 'number' ? formatTime(content.durationSec) : null,
  ]
    .filter(Boolean)
    .join(' · ');
}

/** The frame of an uploaded video that this run did not probe (uploaded in an earlier run). */
function useStoredFrame(videoId: string | undefined, probed: boolean): string | null {
  const [frame, setFrame] = useState<{ videoId: string; url: string | null } | null>(null);
  useEffect(() => {
    if (!videoId || probed) return;
    let alive = true;
    void localVideoFrame(videoId).then((url) => {
      if (alive) setFrame({ videoId, url });
    });
    return () => {
      alive = false;
    };
  }, [videoId, probed]);
  return frame && frame.videoId === videoId ? frame.url : null;
}

export function UploadBubble({
  chatId,
  seq,
  content,
  local,
  onAddBalance,
  onAttachAgain,
}: {
  chatId: string;
  seq: number;
  content: UploadContent;
  local: LocalUpload | undefined;
  onAddBalance: () => void;
  onAttachAgain: () => void;
}) {
  const uploading = content.state === 'uploading';
  const facts = uploadFacts(content);
  const stored = useStoredFrame(content.state === 'uploaded' ? content.videoId : undefined, Boolean(local?.thumbnail));
  return (
    <div className="flex flex-col items-end gap-2">
      <UploadTile
        name={content.fileName}
        thumbnail={local?.thumbnail ?? stored}
        progress={uploading ? (local?.progress ?? 0) : undefined}
        saving={local?.phase === 'saving'}
        onRemove={uploading && local?.phase === 'uploading' ? () => cancelUpload(chatId, seq) : undefined}
        removeLabel="Cancel upload"
        alwaysShowRemove
      />
      {facts && (
        <p className="text-xs text-muted tabular-nums">
          <Separated text={facts} />
        </p>
      )}
      {content.state === 'failed' && (
        <Alert text={content.error || 'Upload failed.'} className="max-w-sm">
          {content.code === 'insufficient_balance' && (
            <Button variant="primary" icon={<Wallet className="size-3.5" aria-hidden />} onClick={onAddBalance}>
              Add balance
            </Button>
          )}
          {local?.retryable ? (
            <Button icon={<RefreshCw className="size-3.5" aria-hidden />} onClick={() => retryUpload(chatId, seq)}>
              Retry
            </Button>
          ) : (
            <Button icon={<Upload className="size-3.5" aria-hidden />} onClick={onAttachAgain}>
              Attach again
            </Button>
          )}
        </Alert>
      )}
    </div>
  );
}
