// The account button at the foot of the sidebar and its menu: the plan card,
// account links, support, problem reports and logging out.

import { useEffect, useRef, useState } from 'react';
import { Bot, CreditCard, Flag, KeyRound, LifeBuoy, LogOut, Settings } from 'lucide-react';
import { Link } from '../session/Link';
import { openReportProblem } from '../bridge/nativeBridge';
import { PlanCard } from '../billing/PlanCard';
import { signOutFromMenu, useAccount } from '../session/accountStore';

export const SUPPORT_EMAIL = 'support@velmora.app';

export const ACCOUNT_LINKS = [
  { label: 'Billing', href: '/dashboard/billing', icon: CreditCard },
  { label: 'Settings', href: '/dashboard/settings', icon: Settings },
  { label: 'API keys', href: '/dashboard/apikeys', icon: KeyRound },
  { label: 'Connect AI agents', href: '/dashboard/mcp', icon: Bot },
];

export function AccountButton({ name, email, collapsed }: { name: string | null; email: string | null; collapsed: boolean }) {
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
