import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Bell,
  Bot,
  Camera,
  CreditCard,
  Flag,
  KeyRound,
  LifeBuoy,
  LogOut,
  PanelLeftClose,
  PanelLeftOpen,
  PlayCircle,
  Plus,
  Settings,
  Upload,
} from 'lucide-react';
import { Link } from '../app/Link';
import { navigate, usePathname } from '../app/router';
import { Logo } from '../components/brand';
import { useChats } from '../chats/chatsStore';
import { openReportProblem } from '../bridge/nativeBridge';
import { PlanCard } from '../billing/PlanCard';
import { useOpenAlertCount } from '../slots/slots';
import { ChatRow } from './ChatRow';
import { FilesList } from './FilesList';
import { useEditor } from './EditorChrome';
import { signOutFromMenu, useAccount } from './accountStore';

export const SUPPORT_EMAIL = 'support@velmora.app';

export const ACCOUNT_LINKS = [
  { label: 'Billing', href: '/dashboard/billing', icon: CreditCard },
  { label: 'Settings', href: '/dashboard/settings', icon: Settings },
  { label: 'API keys', href: '/dashboard/apikeys', icon: KeyRound },
  { label: 'Connect AI agents', href: '/dashboard/mcp', icon: Bot },
];

const TAB_KEY = 'velmora-sidebar-tab';

function readTab(): 'chats' | 'files' {
  try {
    return localStorage.getItem(TAB_KEY) === 'files' ? 'files' : 'chats';
  } catch {
    return 'chats';
  }
}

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
  onToggleCollapse,
  onNavigate,
}: {
  name: string | null;
  email: string | null;
  activeChatId: string | null;
  collapsed: boolean;
  onToggleCollapse?: () => void;
  onNavigate?: () => void;
}) {
  const pathname = usePathname();
  const { chats } = useChats();
  const editor = useEditor();
  const alerts = useOpenAlertCount();
  const [tab, setTab] = useState<'chats' | 'files'>(readTab);
  const [rowErrors, setRowErrors] = useState<Record<string, string | null>>({});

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
      className={`flex h-full flex-col bg-surface-muted transition-[width] duration-200 ${collapsed ? 'w-[60px] items-center' : 'w-[260px]'}`}
    >
      <div className={`flex h-14 shrink-0 items-center ${collapsed ? 'justify-center' : 'justify-between pl-4 pr-2'}`}>
        {collapsed ? (
          <button
            type="button"
            aria-label="Expand sidebar"
            onClick={onToggleCollapse}
            className="grid size-9 place-items-center rounded-lg text-muted transition hover:bg-surface-sunken hover:text-ink"
          >
            <PanelLeftOpen className="size-4" aria-hidden />
          </button>
        ) : (
          <>
            <Logo href="/dashboard" onClick={onNavigate} />
            {onToggleCollapse && (
              <button
                type="button"
                aria-label="Collapse sidebar"
                onClick={onToggleCollapse}
                className="grid size-9 place-items-center rounded-lg text-muted transition hover:bg-surface-sunken hover:text-ink"
              >
                <PanelLeftClose className="size-4" aria-hidden />
              </button>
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
          <div className="mt-2 min-h-0 flex-1 overflow-y-auto px-2 pb-2" role="tabpanel">
            {tab === 'chats' ? (
              chats.length === 0 ? (
                <p className="px-3 py-2 text-sm text-muted">No chats yet. Upload a video to start one.</p>
              ) : (
                <ul className="flex flex-col gap-0.5" aria-label="Chats">
                  {chats.map((c) => (
                    <ChatRow
                      key={c.id}
                      chat={c}
                      active={c.id === activeChatId}
                      onNavigate={onNavigate}
                      onDeleted={() => navigate('/dashboard')}
                      error={rowErrors[c.id] ?? null}
                      setError={(text) => setRowErrors((m) => ({ ...m, [c.id]: text }))}
                    />
                  ))}
                </ul>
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

function AccountButton({ name, email, collapsed }: { name: string | null; email: string | null; collapsed: boolean }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const account = useAccount();
  const initial = (name?.trim()?.[0] ?? email?.trim()?.[0] ?? 'V').toUpperCase();

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const close = () => setOpen(false);
  const item = 'flex h-8 w-full items-center gap-2.5 rounded-lg px-2.5 text-sm text-ink transition hover:bg-surface-sunken';

  return (
    <div ref={ref} className={`relative shrink-0 border-t border-line p-2 ${collapsed ? 'w-full flex justify-center' : ''}`}>
      {open && (
        <div
          role="menu"
          aria-label="Account"
          className={`absolute bottom-full z-40 mb-2 w-[260px] rounded-2xl border border-line bg-surface p-2 shadow-[0_16px_40px_-16px_rgba(17,17,19,0.35)] ${
            collapsed ? 'left-2' : 'left-2 right-2 w-auto'
          }`}
        >
          {account && <PlanCard summary={account.summary} workspace={account.workspace} onAction={close} />}
          <div className="mt-2 flex flex-col">
            {ACCOUNT_LINKS.map(({ label, href, icon: Icon }) => (
              <Link key={href} href={href} role="menuitem" onClick={close} className={item}>
                <Icon className="size-4 text-muted" aria-hidden /> {label}
              </Link>
            ))}
            <Link href={`mailto:${SUPPORT_EMAIL}`} role="menuitem" onClick={close} className={item}>
              <LifeBuoy className="size-4 text-muted" aria-hidden /> Support
            </Link>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                close();
                openReportProblem();
              }}
              className={item}
            >
              <Flag className="size-4 text-muted" aria-hidden /> Report a problem
            </button>
            <div className="my-1 h-px bg-line" role="separator" />
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                close();
                signOutFromMenu();
              }}
              className={item}
            >
              <LogOut className="size-4 text-muted" aria-hidden /> Log out
            </button>
          </div>
        </div>
      )}
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={collapsed ? 'Account' : undefined}
        onClick={() => setOpen((o) => !o)}
        className={`flex items-center gap-2.5 rounded-xl text-left transition hover:bg-surface-sunken ${
          collapsed ? 'size-10 justify-center' : 'w-full p-1.5'
        }`}
      >
        <span className="grid size-8 shrink-0 place-items-center rounded-full bg-ink text-[13px] font-semibold text-white">
          {initial}
        </span>
        {!collapsed && (
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-medium text-ink">{name || 'Velmora user'}</span>
            <span className="block truncate text-xs text-muted">{email || 'No email'}</span>
          </span>
        )}
      </button>
    </div>
  );
}
