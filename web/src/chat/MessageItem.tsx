import { memo, useEffect } from 'react';
import { Camera, FileText, Wallet } from 'lucide-react';
import type { ChatMessage, ChatState, Moment } from '../chats/types';
import type { Intent } from '../asking/intents';
import { isFresh } from '../asking/fresh';
import { TypedText } from '../asking/TypedText';
import { ClipGrid } from '../videos/Clips';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { Spinner } from '../components/Spinner';
import { MarkIcon } from '../components/brand';
import { UploadBubble } from './UploadBubble';
import { IndexStatusCard } from './IndexStatusCard';
import { LiveCard } from './LiveCard';
import { prepareReport } from '../reports/ReportViewer';

export interface MessageActions {
  addBalance: () => void;
  openFilePicker: () => void;
  sendSuggestion: (label: string) => void;
  pickIntent: (intent: Intent) => void;
  openReport: (seq: number) => void;
  exportClip: (moment: Moment) => void;
  openVideo: (videoId: string, startSec?: number) => void;
}

function AssistantRow({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex items-start gap-3">
      <span className="mt-0.5 grid size-7 shrink-0 place-items-center rounded-full border border-line bg-surface text-ink">
        <MarkIcon className="size-4" />
      </span>
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

// A report in the conversation. Its text is parsed while the chat is read, so that opening
// it for the first time draws what is parsed already.
function ReportCard({ title, content, writing, open }: { title: string; content: string; writing: boolean; open: () => void }) {
  useEffect(() => {
    if (!writing) prepareReport(content);
  }, [writing, content]);
  return (
    <AssistantRow>
      <button
        type="button"
        onClick={open}
        className="group flex w-full max-w-md items-center gap-3 rounded-2xl border border-line bg-surface px-4 py-3.5 text-left transition hover:border-ink/20 hover:shadow-[0_6px_20px_-12px_rgba(17,17,19,0.3)]"
      >
        <span className="grid size-10 shrink-0 place-items-center rounded-xl bg-accent/[0.08] text-accent">
          <FileText className="size-5" aria-hidden />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block break-words text-sm font-semibold text-ink">{title}</span>
          <span className="flex items-center gap-1.5 text-xs text-muted">
            {writing ? (
              <>
                <Spinner className="size-3" /> Writing…
              </>
            ) : (
              'Open the full report'
            )}
          </span>
        </span>
      </button>
    </AssistantRow>
  );
}

function UserRow({ children }: { children: React.ReactNode }) {
  return <div className="flex justify-end pl-12">{children}</div>;
}

/** One message of the conversation; drawn again only when what it shows changes. */
export const MessageItem = memo(function MessageItem({
  chatId,
  message,
  chat,
  showSuggestions,
  showReadyActions,
  actions,
}: {
  chatId: string;
  message: ChatMessage;
  chat: ChatState;
  /** This is the newest message and the chat is idle: its chips show. */
  showSuggestions: boolean;
  /** This is the last ready card and the chat is idle: its actions show. */
  showReadyActions: boolean;
  actions: MessageActions;
}) {
  const c = message.content;
  const { seq } = message;
  switch (c.type) {
    case 'text':
      if (message.role === 'user') {
        return (
          <UserRow>
            <div className="max-w-[85%] rounded-[20px] rounded-br-md bg-ink px-4 py-2.5 text-[15px] leading-relaxed text-white">
              {c.camera && (
                <p className="mb-1 flex items-center gap-1.5 text-xs font-medium text-white/70">
                  <Camera className="size-3" aria-hidden /> Camera: {c.camera.name}
                </p>
              )}
              <p className="whitespace-pre-wrap break-words">{c.text}</p>
            </div>
          </UserRow>
        );
      }
      return (
        <AssistantRow>
          <TypedText text={c.text} animate={isFresh(chatId, seq)} className="pt-0.5 text-[15px] leading-relaxed text-ink" />
          {showSuggestions && c.suggestions && c.suggestions.length > 0 && (
            <div className="mt-3 flex flex-wrap gap-2">
              {c.suggestions.map((s) => (
                <Button
                  key={s.label}
                  onClick={() => (s.action === 'upload' ? actions.openFilePicker() : actions.sendSuggestion(s.label))}
                >
                  {s.label}
                </Button>
              ))}
            </div>
          )}
        </AssistantRow>
      );
    case 'upload':
      return (
        <UserRow>
          <UploadBubble
            chatId={chatId}
            seq={seq}
            content={c}
            local={chat.local[seq]}
            onAddBalance={actions.addBalance}
            onAttachAgain={actions.openFilePicker}
          />
        </UserRow>
      );
    case 'index-status':
      return (
        <AssistantRow>
          <IndexStatusCard
            chatId={chatId}
            content={c}
            suggest={showReadyActions}
            onWatch={() => actions.openVideo(c.videoId)}
            onPick={actions.pickIntent}
          />
        </AssistantRow>
      );
    case 'live':
      return (
        <UserRow>
          <div className="w-full max-w-md">
            <LiveCard
              chatId={chatId}
              seq={seq}
              content={c}
              onOpenVideo={(videoId) => actions.openVideo(videoId)}
              onFindMoment={() => actions.pickIntent('search')}
              onAddBalance={actions.addBalance}
            />
          </div>
        </UserRow>
      );
    case 'error':
      return (
        <AssistantRow>
          <Alert text={c.message}>
            {c.code === 'insufficient_balance' && (
              <Button variant="primary" icon={<Wallet className="size-3.5" aria-hidden />} onClick={actions.addBalance}>
                Add balance
              </Button>
            )}
          </Alert>
        </AssistantRow>
      );
    case 'search-results':
      return (
        <AssistantRow>
          {c.hits.length === 0 ? (
            <p className="pt-0.5 text-[15px] text-ink">
              No moments matched “{c.query}”. Try describing it differently.
            </p>
          ) : (
            <>
              <p className="mb-3 pt-0.5 text-[15px] text-ink">
                {c.hits.length} {c.hits.length === 1 ? 'moment' : 'moments'} for “{c.query}”
              </p>
              <ClipGrid
                moments={c.hits}
                onExport={actions.exportClip}
                onOpenVideo={(m) => actions.openVideo(m.videoId, m.startSec)}
              />
            </>
          )}
        </AssistantRow>
      );
    case 'answer':
      return (
        <AssistantRow>
          <TypedText text={c.text} animate={isFresh(chatId, seq)} className="pt-0.5 text-[15px] leading-relaxed text-ink" />
          {c.clips && c.clips.length > 0 && (
            <>
              <p className="mb-2 mt-4 text-xs font-semibold uppercase tracking-wide text-muted">Based on</p>
              <ClipGrid
                moments={c.clips}
                onExport={actions.exportClip}
                onOpenVideo={(m) => actions.openVideo(m.videoId, m.startSec)}
              />
            </>
          )}
        </AssistantRow>
      );
    case 'report':
      return <ReportCard title={c.title} content={c.content} writing={chat.stream[seq] !== undefined} open={() => actions.openReport(seq)} />;
    default:
      return null;
  }
});
