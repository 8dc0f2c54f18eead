import type { AccountSummary } from '../session/account';

/** Indexing plus search, US dollars per minute of video. */
export const PRICE_PER_MINUTE_USD = 0.042 + 0.0015;
export const TOPUP_PRESETS = [50, 200, 500];
export const MIN_TOPUP_USD = 10;
export const MAX_TOPUP_USD = 5_000;

// Money is compared in ten-thousandths of a dollar, so that sums such as
// 0.042 + 0.0015 or 43.5 / 0.0435 carry no binary rounding error.
const UNITS_PER_USD = 10_000;
const PRICE_UNITS = Math.round(PRICE_PER_MINUTE_USD * UNITS_PER_USD); // 435

function toUnits(usd: number): number {
  return Math.round(usd * UNITS_PER_USD);
}

/** Whole dollars at or above `usd`, ignoring float noise below 1/10,000 $. */
export function ceilDollars(usd: number): number {
  return Math.ceil(toUnits(usd) / UNITS_PER_USD);
}

export function indexingCost(summary: AccountSummary, minutes: number): number {
  const free = summary.developer ? 0 : summary.freeMinutesLeft;
  return Math.max(minutes - free, 0) * PRICE_PER_MINUTE_USD;
}

export type Shortfall = { ok: true } | { ok: false; neededUsd: number; message: string };

export function balanceShortfall(summary: AccountSummary, durationSec: number): Shortfall {
  const minutes = durationSec / 60;
  const cost = indexingCost(summary, minutes);
  const balance = summary.prepaidBalanceUsd;
  if (cost <= 0 || toUnits(balance) >= toUnits(cost)) return { ok: true };
  const needed = cost - balance;
  const length = minutes < 1 ? 'under a minute' : `${Math.round(minutes)} min`;
  const has = summary.developer
    ? `your balance is $${balance.toFixed(2)}`
    : `you have ${summary.freeMinutesLeft} free min and $${balance.toFixed(2)} balance`;
  const atLeast = Math.max(ceilDollars(needed), MIN_TOPUP_USD);
  return {
    ok: false,
    neededUsd: needed,
    message: `This video is ${length} and ${has}. Add at least $${atLeast} to index it.`,
  };
}

export function formatUsd(amount: number): string {
  return `$${amount >= 100 ? amount.toFixed(0) : amount.toFixed(2)}`;
}

/** Minutes of indexing an amount buys. */
export function minutesFor(amountUsd: number): number {
  return Math.floor(toUnits(amountUsd) / PRICE_UNITS);
}

/** The amount to preselect for a need: at least $10, up to the next $10. */
export function suggestedAmount(neededUsd: number | null | undefined): number | null {
  if (neededUsd === null || neededUsd === undefined || !Number.isFinite(neededUsd)) return null;
  const tens = Math.ceil(toUnits(neededUsd) / (10 * UNITS_PER_USD)) * 10;
  return Math.max(MIN_TOPUP_USD, tens);
}

export function amountButtons(suggestion: number | null): number[] {
  const all = suggestion === null ? TOPUP_PRESETS : [...TOPUP_PRESETS, suggestion];
  return [...new Set(all)].sort((a, b) => a - b);
}

export function isValidAmount(amount: number): boolean {
  return Number.isFinite(amount) && amount >= MIN_TOPUP_USD && amount <= MAX_TOPUP_USD;
}

/** Keeps only digits and "." of what was typed. */
export function cleanAmountInput(text: string): string {
  return text.replace(/[^0-9.]/g, '');
}

export function planName(summary: AccountSummary, plan: string | null | undefined): string {
  if (plan === 'ENTERPRISE') return 'Enterprise';
  if (summary.developer || plan === 'DEVELOPER') return 'Pay as you go';
  return 'Free plan';
}

/** The used share of the free minutes as a whole percentage. */
export function usedPercent(summary: AccountSummary): number {
  const total = summary.freeMinutesTotal;
  if (!total) return 0;
  return Math.round(Math.min(1, Math.max(0, 1 - summary.freeMinutesLeft / total)) * 100);
}

export function isLowBalance(summary: AccountSummary): boolean {
  const exposed = !summary.unlimited && (summary.developer || summary.freeMinutesLeft <= 0);
  return exposed && summary.prepaidBalanceUsd < 1;
}
