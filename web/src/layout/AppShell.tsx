import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Menu, UploadCloud, X } from 'lucide-react';
import { onDragState, onFilesDropped } from '../bridge/nativeBridge';
import { chatIdOf, router, usePathname, useSearchParams } from '../session/router';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { chatsStore, useChats } from '../chats/chatsStore';
import { setUsageChangedHandler } from '../chats/chatState';
import type { ChatEntry } from '../chats/types';
import { setPendingTextRunner, watchIndexing } from '../chats/indexing';
import { NOT_A_VIDEO } from '../uploads/validate';
import { track } from '../telemetry/telemetry';
import { TopUpProvider } from '../billing/TopUp';
import { BalancePill } from '../billing/BalancePill';
import { SimulationPill } from '../simulation/SimulationPill';
import { MarkIcon } from '../components/brand';
import { IconButton } from '../components/IconButton';
import { useNativeEvent } from '../bridge/useNativeEvent';
import type { AccountSummary } from '../session/account';
import { AlertToasts, CameraHost, LiveDialogProvider } from '../slots/slots';
import { VideoSheetProvider } from '../videos/VideoSheet';
import { autoRunPendingText } from '../asking/ask';
import { EditorChrome, useEditor } from '../uploads/EditorChrome';
import { DockedPanelProvider, DOCK_WIDTHS, useDockedPanel } from '../components/DockedPanel';
import { DialogProvider } from '../components/DialogProvider';
import { AccountSync } from '../account/AccountSync';
import { LivePill } from '../live/LivePill';
import { Sidebar } from './Sidebar';
import { useWideScreen } from '../components/useWideScreen';
import { lockScroll } from '../components/overlay';

const COLLAPSED_KEY = 'velmora-sidebar-collapsed';

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === '1';
  } catch {
    return false;
  }
}

interface ShellProps {
  name: string | null;
  email: string | null;
  summary: AccountSummary;
  chats: ChatEntry[];
  children: ReactNode;
}

export function AppShell({ name, email, summary, chats, children }: ShellProps) {
  // Applied while drawing, before the list's readers draw.
  chatsStore.hydrate(chats);

  return (
    <EditorChrome>
      <DockedPanelProvider>
        <DialogProvider>
          <TopUpProvider summary={summary}>
            <VideoSheetProvider>
              <LiveDialogProvider>
                <CameraHost />
                <AlertToasts />
                <AccountSync summary={summary} />
                <ShellLayout name={name} email={email} summary={summary}>
                  {children}
                </ShellLayout>
              </LiveDialogProvider>
            </VideoSheetProvider>
          </TopUpProvider>
        </DialogProvider>
      </DockedPanelProvider>
    </EditorChrome>
  );
}

function ShellLayout({
  name,
  email,
  summary,
  children,
}: {
  name: string | null;
  email: string | null;
  summary: AccountSummary;
  children: ReactNode;
}) {
  const pathname = usePathname();
  const params = useSearchParams();
  const chatId = chatIdOf(params);
  const wide = useWideScreen();
  const { active: dockedPanel, setEl: setDockEl } = useDockedPanel();
  const editor = useEditor();
  const { chats } = useChats();
  const [storedCollapsed, setStoredCollapsed] = useState(readCollapsed);
  const [drawer, setDrawer] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const docked = dockedPanel !== null && wide;
  const collapsed = storedCollapsed || docked;

  useEffect(() => {
    setUsageChangedHandler(() => router.refresh());
    setPendingTextRunner(autoRunPendingText);
    return () => {
      setUsageChangedHandler(null);
      setPendingTextRunner(null);
    };
  }, []);

  useEffect(() => {
    for (const c of chats) if (c.status === 'indexing') watchIndexing(c.id);
  }, [chats]);

  useEffect(() => {
    if (chatId) track('chat_opened', { chatId });
  }, [chatId]);

  // The navigation drawer closes whenever the path or the chat changes.
  const place = `${pathname}|${chatId ?? ''}`;
  const [drawerPlace, setDrawerPlace] = useState(place);
  if (drawerPlace !== place) {
    setDrawerPlace(place);
    setDrawer(false);
  }

  useNativeEvent(onDragState, (over: boolean) => setDragOver(over));
  useNativeEvent(onFilesDropped, (files) => {
    setDragOver(false);
    const first = files[0];
    if (first) editor.acceptFile(first);
    else editor.setPickError(NOT_A_VIDEO);
  });

  const toggleCollapse = () => {
    if (docked) {
      setDrawer(true);
      return;
    }
    const next = !storedCollapsed;
    setStoredCollapsed(next);
    try {
      localStorage.setItem(COLLAPSED_KEY, next ? '1' : '0');
    } catch {
      // Ignored.
    }
  };

  // The header floats over the home screen only; a chat's messages must not pass under it.
  const home = pathname === '/dashboard' && !chatId;
  const showDrawer = drawer && (!wide || docked);
  const closeDrawer = useCallback(() => setDrawer(false), []);

  return (
    <div className="flex h-full overflow-hidden bg-background text-ink">
      {wide && (
        <aside className="h-full shrink-0 border-r border-line">
          <Sidebar
            name={name}
            email={email}
            activeChatId={chatId}
            collapsed={collapsed}
            slide={!docked}
            onToggleCollapse={toggleCollapse}
          />
        </aside>
      )}

      <div className="relative flex min-w-0 flex-1 flex-col">
        <header
          className={`z-20 flex h-14 shrink-0 items-center gap-2 px-4 ${
            home ? 'absolute inset-x-0 top-0' : 'border-b border-line bg-background/90 backdrop-blur'
          }`}
        >
          {!wide && (
            <>
              <IconButton label="Open navigation" icon={Menu} tone="ink" onClick={() => setDrawer(true)} />
              <MarkIcon className="size-6 text-ink" />
            </>
          )}
          <div className="ml-auto flex items-center gap-2">
            <LivePill />
            <SimulationPill />
            <BalancePill summary={summary} />
          </div>
        </header>
        {/* Its scrolling ends above the update notice while one shows. */}
        <main className="relative min-h-0 flex-1 overflow-y-auto pb-[var(--update-banner-room,0px)]">
          <ErrorBoundary key={pathname} where={pathname}>
            {children}
          </ErrorBoundary>
        </main>
      </div>

      {/* A panel docks at its full width at once (the panel itself slides in), so the screen
          beside it is laid out once rather than again in every frame of a slide; closing slides. */}
      {wide && (
        <div
          ref={setDockEl}
          data-testid="dock"
          className={`h-full shrink-0 overflow-hidden ${dockedPanel ? '' : 'transition-[width] duration-300'}`}
          style={{ width: dockedPanel ? DOCK_WIDTHS[dockedPanel.size] : 0 }}
        />
      )}

      {showDrawer && <NavDrawer name={name} email={email} chatId={chatId} onClose={closeDrawer} />}

      {dragOver && (
        <div className="pointer-events-none fixed inset-0 z-[70] flex items-center justify-center bg-background/80 p-6 backdrop-blur-sm">
          <div className="flex h-full w-full flex-col items-center justify-center gap-3 rounded-3xl border-2 border-dashed border-accent/60 bg-surface/60">
            <span className="grid size-14 place-items-center rounded-full bg-accent/10 text-accent">
              <UploadCloud className="size-7" aria-hidden />
            </span>
            <p className="text-lg font-semibold text-ink">Drop a video to upload</p>
          </div>
        </div>
      )}
    </div>
  );
}

function NavDrawer({
  name,
  email,
  chatId,
  onClose,
}: {
  name: string | null;
  email: string | null;
  chatId: string | null;
  onClose: () => void;
}) {
  useEffect(() => {
    const unlock = lockScroll();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      unlock();
      document.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50">
      <button
        type="button"
        aria-label="Close navigation overlay"
        onClick={onClose}
        className="absolute inset-0 h-full w-full cursor-default bg-ink/25"
      />
      <div className="absolute inset-y-0 left-0 w-[260px] max-w-[84vw] border-r border-line shadow-2xl">
        <IconButton label="Close navigation" icon={X} onClick={onClose} className="absolute right-2 top-2.5 z-10" />
        <Sidebar name={name} email={email} activeChatId={chatId} collapsed={false} onNavigate={onClose} />
      </div>
    </div>
  );
}
