import { RefreshCw, Upload, Wallet } from 'lucide-react';
import type { LocalUpload, MessageContent } from '../chats/types';
import { cancelUpload, retryUpload } from '../uploads/attach';
import { UploadTile } from '../components/UploadTile';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { formatBytes, formatTime } from '../videos/videos';

type UploadContent = Extract<MessageContent, { type: 'upload' }>;

export function uploadFacts(content: Pick<UploadContent, 'fileSizeBytes' | 'durationSec'>): string {
  return [
    formatBytes(content.fileSizeBytes),
    typeof content.durationSec === 'number' ? formatTime(content.durationSec) : null,
  ]
    .filter(Boolean)
    .join(' · ');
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
  return (
    <div className="flex flex-col items-end gap-2">
      <UploadTile
        name={content.fileName}
        thumbnail={local?.thumbnail ?? null}
        progress={uploading ? (local?.progress ?? 0) : undefined}
        saving={local?.phase === 'saving'}
        onRemove={uploading && local?.phase === 'uploading' ? () => cancelUpload(chatId, seq) : undefined}
        removeLabel="Cancel upload"
        alwaysShowRemove
      />
      {facts && <p className="text-xs text-muted tabular-nums">{facts}</p>}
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
