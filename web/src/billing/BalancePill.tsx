import { Wallet } from 'lucide-react';
import type { AccountSummary } from '../session/account';
import { formatUsd, isLowBalance } from './pricing';
import { useTopUp } from './TopUp';

export function BalancePill({ summary }: { summary: AccountSummary }) {
  const topUp = useTopUp();
  const low = isLowBalance(summary);
  const text = summary.developer
    ? formatUsd(summary.prepaidBalanceUsd)
    : summary.unlimited
      ? 'Unlimited'
      : `${summary.freeMinutesLeft} / ${summary.freeMinutesTotal} min`;
  return (
    <button
      type="button"
      aria-label="Add balance"
      title={summary.developer ? 'Prepaid balance. Click to add more.' : 'Free indexed minutes left. Click to add balance.'}
      data-low={low || undefined}
      onClick={() => topUp.open()}
      className={`inline-flex h-8 items-center gap-1.5 rounded-full border bg-surface/90 px-3 text-xs font-semibold text-ink tabular-nums shadow-[0_1px_2px_rgba(17,17,19,0.05)] backdrop-blur transition hover:bg-surface ${
        low ? 'border-accent' : 'border-line-strong'
      }`}
    >
      <Wallet className={`size-3.5 ${low ? 'text-accent' : 'text-muted'}`} aria-hidden />
      {text}
    </button>
  );
}
