import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { HelpCircle, Search, SlidersHorizontal } from 'lucide-react';
import { Link } from '../session/Link';
import { useChatState } from '../chats/chatState';
import { loadChat, reloadChat } from '../chats/loadChat';
import type { Moment } from '../chats/types';
import { sendMessage } from '../asking/ask';
import { countFilters, type SearchFilters } from '../asking/filters';
import { isFresh } from '../asking/fresh';
import { INTENT_LABELS, INTENT_PLACEHOLDERS, type Intent } from '../asking/intents';
import { readyVideos } from '../asking/targets';
import { attachVideo } from '../uploads/attach';
import { useEditor } from '../uploads/EditorChrome';
import { messageKey } from '../chats/running';
import { useTopUp } from '../billing/TopUp';
import { useVideoSheet } from '../videos/VideoSheet';
import { GoLiveButton } from '../slots/slots';
import { Button } from '../components/Button';
import { Skeleton } from '../components/SidePanel';
import { Spinner } from '../components/Spinner';
import { Composer, ToolsMenu, type ComposerChip, type ComposerInput } from './Composer';
import { ChatPanel, type PanelItem } from './ChatPanel';
import { MessageItem, type MessageActions } from './MessageItem';
import { refusalStands } from './refusal';

/**
 * A conversation opens at its end with only the newest messages drawn: a few, and a few more
 * before the first frame until they fill the view above the composer. The ones before them
 * follow in steps of low-priority updates right after, so opening a chat doesn't hold the page
 * in one long pause.
 */
export const FIRST_DRAWN_MESSAGES = 4;
export const DRAWN_MESSAGES_STEP = 10;

/** Reports that have opened by themselves once, page-wide. */
export const autoOpenedReports = new Set<string>();

const BUSY_LINES: Partial<Record<string, string>> = {
  search: 'Searching your video…',
  report: 'Writing the report…',
  summary: 'Summarizing…',
};

function ChatLoading() {
  return (
    <div aria-label="Loading chat" className="mx-auto flex w-full max-w-3xl flex-col gap-6 px-6 py-10">
      <Skeleton className="ml-auto h-10 w-1/3 rounded-2xl" />
      <div className="flex gap-3">
        <Skeleton className="size-7 rounded-full" />
        <div className="flex flex-1 flex-col gap-2">
          <Skeleton className="h-4 w-3/4" />
          <Skeleton className="h-4 w-1/2" />
        </div>
      </div>
      <Skeleton className="ml-auto h-24 w-28 rounded-xl" />
    </div>
  );
}

function Centered({ title, text, children }: { title: string; text?: string; children?: React.ReactNode }) {
  return (
    <div className="flex min-h-full flex-col items-center justify-center gap-2 px-6 py-16 text-center">
      <p className="text-lg font-semibold text-ink">{title}</p>
      {text && <p className="max-w-sm text-sm text-muted">{text}</p>}
      {children && <div className="mt-3">{children}</div>}
    </div>
  );
}

// How close to its end the conversation counts as read to the end (rounding of fractional
// scroll positions stays well inside).
const AT_END_PX = 24;

/** The nearest ancestor that scrolls vertically (the layout's main area). */
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

export function ChatView({ chatId }: { chatId: string }) {
  const chat = useChatState(chatId);
  const editor = useEditor();
  const topUp = useTopUp();
  const sheet = useVideoSheet();
  const [refusal, setRefusal] = useState<string | null>(null);
  const [chip, setChip] = useState<'search' | 'question' | null>(null);
  const [filters, setFilters] = useState<SearchFilters>({});
  const [panel, setPanel] = useState<PanelItem | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const end = useRef<HTMLDivElement>(null);
  // The conversation with its composer: either growing moves the end.
  const conversation = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState(FIRST_DRAWN_MESSAGES);
  // The messages in view are drawn: the older ones may follow.
  const viewFilled = useRef(false);
  const drawnBlock = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void loadChat(chatId);
  }, [chatId]);

  const messages = chat.messages;
  const videos = useMemo(() => readyVideos(messages), [messages]);
  const busy = chat.busy;
  const typing = Object.keys(chat.stream).length > 0;

  const drawnFrom = Math.max(0, messages.length - drawn);
  useEffect(() => {
    if (drawnFrom > 0 && viewFilled.current) startTransition(() => setDrawn((n) => n + DRAWN_MESSAGES_STEP));
  }, [drawnFrom]);

  // A refusal that waited for work goes once the work is over.
  if (refusal !== null && !refusalStands(refusal, chat)) setRefusal(null);

  // Keep the end of the conversation in view: on a new message, a change of the busy line or
  // another chat, and whenever the conversation grows (an answer typing in, a card that turns
  // into a failure with its buttons, pictures arriving) while the reader is at its end.
  const atEnd = useRef(true);
  // Where showing the end left the scroll position. Scroll events come a frame late, when the
  // conversation may have grown again; only a move above this point is the reader's own.
  const endTop = useRef(0);
  const showEnd = useCallback(() => {
    const el = end.current;
    if (!el) return;
    el.scrollIntoView({ block: 'end' });
    atEnd.current = true;
    const scroller = scrollParent(el);
    if (scroller) endTop.current = scroller.scrollTop;
  }, []);
  useLayoutEffect(() => {
    showEnd();
  }, [messages.length, busy, chatId, showEnd]);
  // Where the last step of older messages left the view, and how far above the conversation's
  // end the reader keeps its top. Older messages going in above move what the reader sees down
  // and the view follows them (the web view keeps no scroll anchor of its own), always back to
  // the reader's own place, so rounding never adds up.
  const stepTop = useRef(0);
  const stepHeight = useRef(0);
  const readerFromEnd = useRef(0);
  // A step of older messages keeps the end in view only while the reader is there: a reader who
  // has scrolled up stays with what they read. Their scroll event may still be on its way, so
  // the position itself tells.
  useLayoutEffect(() => {
    const block = drawnBlock.current;
    const scroller = block ? scrollParent(block) : null;
    if (!scroller) return;
    if (Math.abs(scroller.scrollTop - stepTop.current) >= 1) readerFromEnd.current = stepHeight.current - scroller.scrollTop;
    if (atEnd.current && scroller.scrollTop < endTop.current - 1) atEnd.current = false;
    if (atEnd.current) showEnd();
    else scroller.scrollTop = scroller.scrollHeight - readerFromEnd.current;
    stepTop.current = scroller.scrollTop;
    stepHeight.current = scroller.scrollHeight;
  }, [drawnFrom, showEnd]);
  // Before the first frame: more of the newest messages until they reach above the view's top,
  // so the first frame already shows what the whole conversation would there.
  useLayoutEffect(() => {
    const block = drawnBlock.current;
    if (viewFilled.current || !block) return;
    const scroller = scrollParent(block);
    if (drawnFrom > 0 && scroller && block.getBoundingClientRect().top > scroller.getBoundingClientRect().top) {
      // Drawn again at once, before the page paints.
      setDrawn((n) => n + FIRST_DRAWN_MESSAGES);
    } else {
      viewFilled.current = true;
    }
  }, [drawnFrom]);
  const ready = chat.state === 'ready';
  useEffect(() => {
    const list = conversation.current;
    const scroller = list ? scrollParent(list) : null;
    if (!list || !scroller) return;
    const onScroll = () => {
      const fromEnd = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
      if (fromEnd <= AT_END_PX) {
        atEnd.current = true;
        endTop.current = scroller.scrollTop;
      } else if (scroller.scrollTop < endTop.current - 1) {
        atEnd.current = false;
      }
    };
    const grown = new ResizeObserver(() => {
      if (atEnd.current) showEnd();
    });
    grown.observe(list);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      grown.disconnect();
      scroller.removeEventListener('scroll', onScroll);
    };
  }, [ready, showEnd]);

  const openPanel = useCallback((item: PanelItem) => {
    setPanel(item);
    setPanelOpen(true);
  }, []);
  const closePanel = useCallback(() => setPanelOpen(false), []);

  // A report written in this page opens by itself, once.
  const newest = messages.at(-1);
  useEffect(() => {
    if (!newest || newest.content.type !== 'report' || !isFresh(chatId, newest.seq)) return;
    const key = messageKey(chatId, newest.seq);
    if (autoOpenedReports.has(key)) return;
    autoOpenedReports.add(key);
    // The report arrived in the chat store, outside React; the page-wide set keeps this to once.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    openPanel({ kind: 'report', seq: newest.seq });
  }, [chatId, newest, openPanel]);

  const pickIntent = useCallback(
    (intent: Intent) => {
      setRefusal(null);
      if (intent === 'report') return openPanel({ kind: 'report-options' });
      if (intent === 'summary') {
        setChip(null);
        setRefusal(sendMessage(chatId, '', 'summary'));
        return;
      }
      setChip(intent);
    },
    [chatId, openPanel],
  );

  // The same between steps of older messages, so the messages already drawn are not drawn again.
  const openFilePicker = editor.openFilePicker;
  const actions = useMemo<MessageActions>(
    () => ({
      addBalance: () => topUp.open(),
      openFilePicker,
      sendSuggestion: (label) => setRefusal(sendMessage(chatId, label)),
      pickIntent,
      openReport: (seq) => openPanel({ kind: 'report', seq }),
      exportClip: (moment: Moment) => openPanel({ kind: 'clip', moment }),
      openVideo: (videoId, startSec) => sheet.open({ chatId, videoId, startSec }),
    }),
    [topUp, openFilePicker, chatId, pickIntent, openPanel, sheet],
  );

  const submit = ({ text, file, camera }: ComposerInput): boolean => {
    let result: string | null;
    if (camera) result = sendMessage(chatId, text, null, { camera });
    else if (file) result = attachVideo(chatId, file, text);
    else {
      result = sendMessage(chatId, text, chip, { filters });
      if (!result) setChip(null);
    }
    setRefusal(result);
    return result === null;
  };

  if (chat.state === 'loading') return <ChatLoading />;
  if (chat.state === 'missing') {
    return (
      <Centered title="This chat doesn't exist" text="It may have been deleted, or it belongs to another workspace.">
        <Link href="/dashboard" className="text-sm font-semibold text-accent underline underline-offset-4">
          Start a new chat
        </Link>
      </Centered>
    );
  }
  if (chat.state === 'error') {
    return (
      <Centered title="Couldn't load this chat">
        <Button onClick={() => void reloadChat(chatId)}>Try again</Button>
      </Centered>
    );
  }

  const filterCount = countFilters(filters);
  const lastReadyCard = [...messages].reverse().find((m) => m.content.type === 'index-status' && m.content.state === 'ready');
  const chipProps: ComposerChip | null = chip
    ? {
        label: INTENT_LABELS[chip],
        icon: chip === 'search' ? <Search className="size-3.5" aria-hidden /> : <HelpCircle className="size-3.5" aria-hidden />,
        onRemove: () => setChip(null),
        extra:
          chip === 'search' ? (
            <button
              type="button"
              aria-label="Search filters"
              onClick={() => openPanel({ kind: 'filters' })}
              className="ml-1 inline-flex h-6 items-center gap-1 rounded-full bg-surface px-2 text-[11px] font-medium text-ink/80 hover:text-ink"
            >
              <SlidersHorizontal className="size-3" aria-hidden />
              {filterCount > 0 ? filterCount : null}
            </button>
          ) : undefined,
      }
    : null;
  const placeholder = chip
    ? INTENT_PLACEHOLDERS[chip]
    : videos.length
      ? 'Ask about your video, or attach another'
      : 'Message Velmora, or attach a video';

  return (
    <div ref={conversation} className="flex min-h-full flex-col">
      <div className="mx-auto flex w-full max-w-3xl flex-1 flex-col gap-6 px-6 pb-6 pt-8">
        {messages.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-end pb-4 text-center">
            <p className="text-xl font-semibold tracking-tight text-ink">Add a video to this chat</p>
          </div>
        ) : (
          // A block of its own, spaced by margins rather than a flex gap: WebKit lays a flex
          // column's items out again whenever one is added, so each step of older messages (and
          // the report panel's new width) would lay out the whole conversation.
          <div ref={drawnBlock} className="space-y-6">
            {messages.slice(drawnFrom).map((m, i) => (
              <MessageItem
                key={m.seq}
                chatId={chatId}
                message={m}
                chat={chat}
                showSuggestions={drawnFrom + i === messages.length - 1 && !busy}
                showReadyActions={m === lastReadyCard && !busy}
                actions={actions}
              />
            ))}
          </div>
        )}
        {busy && !typing && (
          <p className="flex items-center gap-2 pl-10 text-sm text-muted" role="status">
            <Spinner className="size-3.5" /> {BUSY_LINES[busy] ?? 'Thinking…'}
          </p>
        )}
      </div>
      <div className="sticky bottom-0 z-10 bg-gradient-to-t from-background via-background to-background/0 pt-4">
        <div className="mx-auto w-full max-w-3xl px-6 pb-5">
          <Composer
            textEnabled
            placeholder={placeholder}
            onSubmit={submit}
            error={refusal}
            onEdit={() => setRefusal(null)}
            chip={chipProps}
            tools={
              <>
                {videos.length > 0 && (
                  <ToolsMenu
                    disabled={Boolean(busy)}
                    filterCount={filterCount}
                    onPick={pickIntent}
                    onFilters={() => openPanel({ kind: 'filters' })}
                  />
                )}
                <GoLiveButton chatId={chatId} />
              </>
            }
          />
        </div>
      </div>
      {/* After the composer: scrolling here shows the newest message above it. */}
      <div ref={end} />
      <ChatPanel
        chatId={chatId}
        chat={chat}
        item={panel}
        open={panelOpen}
        onClose={closePanel}
        videos={videos}
        filters={filters}
        onFilters={setFilters}
      />
    </div>
  );
}
