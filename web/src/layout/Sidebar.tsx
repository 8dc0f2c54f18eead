import { useCallback, useState, type ReactNode } from 'react';
import { Bell, Camera, PanelLeftClose, PanelLeftOpen, PlayCircle, Plus, Upload } from 'lucide-react';
import { Link } from '../session/Link';
import { navigate, usePathname } from '../session/router';
import { Logo } from '../components/brand';
import { IconButton } from '../components/IconButton';
import { useChats } from '../chats/chatsStore';
import { useOpenAlertCount } from '../slots/slots';
import { ChatList } from '../chats/ChatList';
import { FilesList } from '../files/FilesList';
import { useEditor } from '../uploads/EditorChrome';
import { AccountButton } from '../account/AccountButton';

const TAB_KEY = 'velmora-sidebar-tab';

function readTab(): 'chats' | 'files' {
  try {
    return localStorage.getItem(TAB_KEY) === 'files' ? 'files' : 'chats';
  } catch {
    return 'chats';
  }
}

const goHome = () => navigate('/dashboard');

export function alertBadge(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? '99+' : String(count);
}

function NavItem({
  href,
  onClick,
  icon,
  label,
  collapsed,
  current,
  badge,
}: {
  href?: string;
  onClick?: () => void;
  icon: ReactNode;
  label: string;
  collapsed: boolean;
  current?: boolean;
  badge?: string | null;
}) {
  const cls = `relative flex h-9 items-center gap-2.5 rounded-lg text-sm transition ${
    collapsed ? 'w-9 justify-center' : 'px-2.5'
  } ${current ? 'bg-surface font-medium text-ink shadow-[0_1px_2px_rgba(17,17,19,0.06)]' : 'text-ink/80 hover:bg-surface-sunken'}`;
  const inner = (
    <>
      {icon}
      <span className={collapsed ? 'sr-only' : 'flex-1 truncate text-left'}>{label}</span>
      {badge && (
        <span
          className={`rounded-full bg-accent px-1.5 text-[10px] font-semibold leading-4 text-white ${
            collapsed ? 'absolute -right-1 -top-1' : ''
          }`}
        >
          {badge}
        </span>
      )}
    </>
  );
  if (href) {
    return (
      <Link href={href} onClick={onClick} aria-current={current ? 'page' : undefined} title={collapsed ? label : undefined} className={cls}>
        {inner}
      </Link>
    );
  }
  return (
    <button type="button" onClick={onClick} title={collapsed ? label : undefined} className={cls}>
      {inner}
    </button>
  );
}

export function Sidebar({
  name,
  email,
  activeChatId,
  collapsed,
  slide = true,
  onToggleCollapse,
  onNavigate,
}: {
  name: string | null;
  email: string | null;
  activeChatId: string | null;
  collapsed: boolean;
  /** Whether a change of width slides (a collapse for a docking panel happens at once). */
  slide?: boolean;
  onToggleCollapse?: () => void;
  onNavigate?: () => void;
}) {
  const pathname = usePathname();
  const { chats } = useChats();
  const editor = useEditor();
  const alerts = useOpenAlertCount();
  const [tab, setTab] = useState<'chats' | 'files'>(readTab);
  const [rowErrors, setRowErrors] = useState<Record<string, string | null>>({});
  // State, not a ref: the list learns of the element when it is there (its own effects run
  // before a parent's ref is set).
  const [listScroll, setListScroll] = useState<HTMLDivElement | null>(null);
  const setRowError = useCallback(
    (chatId: string, text: string | null) =>
      setRowErrors((m) => ((m[chatId] ?? null) === text ? m : { ...m, [chatId]: text })),
    [],
  );

  const chooseTab = (t: 'chats' | 'files') => {
    setTab(t);
    try {
      localStorage.setItem(TAB_KEY, t);
    } catch {
      // Ignored.
    }
  };

  const iconCls = 'size-4 shrink-0';
  const homeCurrent = pathname === '/dashboard' && !activeChatId;

  return (
    <nav
      aria-label="Sidebar"
      className={`flex h-full flex-col bg-surface-muted ${slide ? 'transition-[width] duration-200' : ''} ${collapsed ? 'w-[60px] items-center' : 'w-[260px]'}`}
    >
      <div className={`flex h-14 shrink-0 items-center ${collapsed ? 'justify-center' : 'justify-between pl-4 pr-2'}`}>
        {collapsed ? (
          <IconButton label="Expand sidebar" icon={PanelLeftOpen} onClick={onToggleCollapse} />
        ) : (
          <>
            <Logo href="/dashboard" onClick={onNavigate} />
            {onToggleCollapse && (
              <IconButton label="Collapse sidebar" icon={PanelLeftClose} onClick={onToggleCollapse} />
            )}
          </>
        )}
      </div>

      <div className={`flex flex-col gap-0.5 ${collapsed ? 'items-center' : 'px-2'}`}>
        <NavItem
          href="/dashboard"
          onClick={() => {
            editor.setPendingFile(null);
            onNavigate?.();
          }}
          icon={<Plus className={iconCls} aria-hidden />}
          label="New chat"
          collapsed={collapsed}
          current={homeCurrent}
        />
        <NavItem
          onClick={() => {
            editor.openFilePicker();
            onNavigate?.();
          }}
          icon={<Upload className={iconCls} aria-hidden />}
          label="Upload"
          collapsed={collapsed}
        />
        <NavItem
          href="/dashboard/cameras"
          onClick={onNavigate}
          icon={<Camera className={iconCls} aria-hidden />}
          label="Cameras"
          collapsed={collapsed}
          current={pathname === '/dashboard/cameras'}
        />
        <NavItem
          href="/dashboard/alerts"
          onClick={onNavigate}
          icon={<Bell className={iconCls} aria-hidden />}
          label="Alerts"
          collapsed={collapsed}
          current={pathname === '/dashboard/alerts'}
          badge={alertBadge(alerts)}
        />
        <NavItem
          href="/dashboard/demo"
          onClick={onNavigate}
          icon={<PlayCircle className={iconCls} aria-hidden />}
          label="Demo"
          collapsed={collapsed}
        />
      </div>

      {collapsed ? (
        <div className="flex-1" />
      ) : (
        <>
          <div className="mx-2 mt-5 flex gap-1 rounded-lg bg-surface-sunken p-0.5" role="tablist" aria-label="Sidebar lists">
            {(['chats', 'files'] as const).map((t) => (
              <button
                key={t}
                type="button"
                role="tab"
                aria-selected={tab === t}
                onClick={() => chooseTab(t)}
                className={`h-7 flex-1 rounded-md text-xs font-semibold transition ${
                  tab === t ? 'bg-surface text-ink shadow-[0_1px_2px_rgba(17,17,19,0.08)]' : 'text-muted hover:text-ink'
                }`}
              >
                {t === 'chats' ? 'Chats' : 'Files'}
              </button>
            ))}
          </div>
          <div ref={setListScroll} className="mt-2 min-h-0 flex-1 overflow-y-auto px-2 pb-2" role="tabpanel">
            {tab === 'chats' ? (
              chats.length === 0 ? (
                <p className="px-3 py-2 text-sm text-muted">No chats yet. Upload a video to start one.</p>
              ) : (
                <ChatList
                  chats={chats}
                  activeChatId={activeChatId}
                  scrollElement={listScroll}
                  onNavigate={onNavigate}
                  onDeleted={goHome}
                  errors={rowErrors}
                  onError={setRowError}
                />
              )
            ) : (
              <FilesList onNavigate={onNavigate} />
            )}
          </div>
        </>
      )}

      <AccountButton name={name} email={email} collapsed={collapsed} />
    </nav>
  );
}
