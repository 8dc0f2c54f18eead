import { openPricing } from '../bridge/nativeBridge';
import { track } from '../telemetry/telemetry';
import type { AccountSummary, Workspace } from '../session/account';
import { formatUsd, planName, usedPercent } from './pricing';
import { useTopUp } from './TopUp';

export function PlanCard({
  summary,
  workspace,
  onAction,
}: {
  summary: AccountSummary;
  workspace?: Workspace | null;
  onAction?: () => void;
}) {
  const topUp = useTopUp();
  const used = usedPercent(summary);
  return (
    <div className="rounded-xl border border-line bg-surface-muted p-3">
      <div className="flex items-baseline justify-between gap-2">
        <span className="text-[13px] font-semibold text-ink">{planName(summary, workspace?.plan)}</span>
        {workspace?.name && <span className="truncate text-xs text-muted">{workspace.name}</span>}
      </div>
      <div className="mt-1 text-xs text-muted">
        {summary.unlimited ? (
          'Unlimited indexing'
        ) : summary.developer ? (
          `Balance ${formatUsd(summary.prepaidBalanceUsd)}`
        ) : (
          <>
            {`${summary.freeMinutesLeft} of ${summary.freeMinutesTotal} free minutes left`}
            {summary.prepaidBalanceUsd > 0 && ` · ${formatUsd(summary.prepaidBalanceUsd)} balance`}
            <div
              className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-sunken"
              role="progressbar"
              aria-label="Free minutes used"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={used}
            >
              <div className="h-full rounded-full bg-accent" style={{ width: `${used}%` }} />
            </div>
          </>
        )}
      </div>
      <div className="mt-3 flex gap-2">
        <button
          type="button"
          onClick={() => {
            onAction?.();
            topUp.open();
          }}
          className="h-8 flex-1 rounded-full bg-ink text-xs font-semibold text-white transition hover:bg-ink/85"
        >
          Add balance
        </button>
        <button
          type="button"
          onClick={() => {
            onAction?.();
            track('billing_opened', { from: 'plan_card' });
            openPricing().catch(() => undefined);
          }}
          className="h-8 flex-1 rounded-full border border-line-strong bg-surface text-xs font-semibold text-ink transition hover:bg-surface-sunken"
        >
          Plans
        </button>
      </div>
    </div>
  );
}
