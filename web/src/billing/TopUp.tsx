import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { CheckCircle2, Lock } from 'lucide-react';
import { openExternal } from '../bridge/nativeBridge';
import { callApi, errorText } from '../bridge/callApi';
import { track } from '../telemetry/telemetry';
import { Modal } from '../components/Modal';
import { Spinner } from '../components/Spinner';
import type { AccountSummary } from '../session/account';
import {
  MAX_TOPUP_USD,
  MIN_TOPUP_USD,
  amountButtons,
  cleanAmountInput,
  formatUsd,
  isValidAmount,
  minutesFor,
  suggestedAmount,
} from './pricing';

interface TopUp {
  open: (options?: { neededUsd?: number | null }) => void;
}

const TopUpContext = createContext<TopUp | null>(null);

export function useTopUp(): TopUp {
  const ctx = useContext(TopUpContext);
  if (!ctx) throw new Error('useTopUp must be used inside <TopUpProvider>');
  return ctx;
}

export function TopUpProvider({ summary, children }: { summary: AccountSummary; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [need, setNeed] = useState<number | null>(null);
  const [round, setRound] = useState(0);
  const openTopUp = useCallback((options?: { neededUsd?: number | null }) => {
    const neededUsd = options?.neededUsd ?? null;
    track('topup_opened', { neededUsd });
    setNeed(neededUsd);
    setRound((r) => r + 1);
    setOpen(true);
  }, []);
  const value = useMemo(() => ({ open: openTopUp }), [openTopUp]);
  return (
    <TopUpContext.Provider value={value}>
      {children}
      <Modal
        open={open}
        onClose={() => setOpen(false)}
        size="md"
        title="Add balance"
        description="Balance pays for video indexing and AI search. It never expires."
      >
        <TopUpForm key={round} summary={summary} neededUsd={need} />
      </Modal>
    </TopUpContext.Provider>
  );
}

const MIN_LABEL = `Or enter an amount (min $${MIN_TOPUP_USD})`;
const OUT_OF_RANGE = `Enter an amount from $${MIN_TOPUP_USD} to $${MAX_TOPUP_USD.toLocaleString('en-US')}.`;
const CHECKOUT_FAILED = "Couldn't start checkout.";

export function TopUpForm({ summary, neededUsd }: { summary: AccountSummary; neededUsd: number | null }) {
  const suggestion = suggestedAmount(neededUsd);
  const buttons = amountButtons(suggestion);
  const [selected, setSelected] = useState<number | null>(suggestion ?? buttons[0]);
  const [typed, setTyped] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  const amount = typed ? Number(typed) : (selected ?? NaN);
  const valid = isValidAmount(amount);

  const submit = async () => {
    if (!valid || working) return;
    setWorking(true);
    setError(null);
    setDone(false);
    try {
      const res = await callApi<{ url?: string; error?: string }>('POST', '/api/stripe/checkout', {
        amountUsd: amount,
        returnPath: '/dashboard',
      });
      const url = res.data?.url;
      if (!res.ok || typeof url !== 'string' || !url) throw new Error(errorText(res.data) ?? CHECKOUT_FAILED);
      await openExternal(url);
      track('checkout_started', { amountUsd: amount });
      setDone(true);
    } catch (err) {
      setError(err instanceof Error ? err.message : CHECKOUT_FAILED);
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="flex flex-col gap-5">
      <div className="rounded-xl border border-line bg-surface-muted px-4 py-3">
        <div className="flex items-baseline justify-between gap-3">
          <span className="text-sm text-muted">{summary.developer ? 'Current balance' : 'Free minutes left'}</span>
          <span className="text-sm font-semibold text-ink tabular-nums">
            {summary.developer
              ? formatUsd(summary.prepaidBalanceUsd)
              : summary.unlimited
                ? 'Unlimited'
                : `${summary.freeMinutesLeft} of ${summary.freeMinutesTotal} min`}
          </span>
        </div>
        {neededUsd !== null && (
          <p className="mt-1.5 text-sm text-accent-soft">
            You need about {formatUsd(Math.max(neededUsd, MIN_TOPUP_USD))} more for this video.
          </p>
        )}
      </div>

      <div className="flex flex-col gap-3">
        <div className="grid grid-cols-3 gap-2" role="group" aria-label="Amount">
          {buttons.map((b) => {
            const on = !typed && selected === b;
            return (
              <button
                key={b}
                type="button"
                aria-pressed={on}
                onClick={() => {
                  setSelected(b);
                  setTyped('');
                }}
                className={`h-11 rounded-xl border text-sm font-semibold tabular-nums transition ${
                  on
                    ? 'border-accent bg-accent/[0.07] text-accent ring-4 ring-accent/10'
                    : 'border-line-strong bg-surface text-ink hover:border-ink/30'
                }`}
              >
                ${b}
              </button>
            );
          })}
        </div>
        <label className="flex flex-col gap-1.5 text-sm">
          <span className="text-muted">{MIN_LABEL}</span>
          <div className="relative">
            <span className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-sm text-muted">$</span>
            <input
              inputMode="decimal"
              value={typed}
              placeholder="e.g. 25"
              onChange={(e) => setTyped(cleanAmountInput(e.target.value))}
              className="h-10 w-full rounded-xl border border-line-strong bg-surface pl-7 pr-3 text-sm text-ink tabular-nums outline-none transition placeholder:text-muted/70 focus:border-ink/40 focus:ring-4 focus:ring-accent/10"
            />
          </div>
        </label>
        <p className={`text-sm ${valid ? 'text-muted' : 'text-accent'}`} aria-live="polite">
          {valid ? `About ${minutesFor(amount).toLocaleString('en-US')} minutes of video indexing.` : OUT_OF_RANGE}
        </p>
      </div>

      <div className="flex flex-col gap-2">
        <button
          type="button"
          disabled={!valid || working}
          onClick={() => void submit()}
          className="flex h-11 items-center justify-center gap-2 rounded-full bg-accent text-sm font-semibold text-white transition hover:bg-accent-hover disabled:cursor-default disabled:opacity-40"
        >
          {working && <Spinner />}
          {working ? 'Opening checkout…' : valid ? `Continue to payment · ${formatUsd(amount)}` : 'Continue to payment'}
        </button>
        <p className="flex items-center justify-center gap-1.5 text-xs text-muted">
          <Lock className="size-3" aria-hidden /> Secure payment by Stripe.
        </p>
        {done && (
          <p className="flex items-start gap-2 rounded-xl bg-emerald-50 px-3 py-2.5 text-sm text-emerald-900" role="status">
            <CheckCircle2 className="mt-0.5 size-4 shrink-0" aria-hidden />
            Checkout opened in your browser. Your balance updates here once payment is done.
          </p>
        )}
        {error && (
          <p role="alert" className="rounded-xl bg-accent/[0.07] px-3 py-2.5 text-sm text-accent">
            {error}
          </p>
        )}
      </div>
    </div>
  );
}
