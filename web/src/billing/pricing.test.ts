import { describe, expect, it } from 'vitest';
import type { AccountSummary } from '../session/account';
import {
  amountButtons,
  balanceShortfall,
  cleanAmountInput,
  formatUsd,
  isLowBalance,
  isValidAmount,
  minutesFor,
  planName,
  suggestedAmount,
  usedPercent,
} from './pricing';

const free = (left: number, balance = 0, total = 30): AccountSummary => ({
  developer: false,
  unlimited: false,
  prepaidBalanceUsd: balance,
  freeMinutesLeft: left,
  freeMinutesTotal: total,
});
const dev = (balance: number): AccountSummary => ({ ...free(0, balance), developer: true });

describe('balanceShortfall', () => {
  it.each([
    ['free minutes cover it', free(10), 600, null],
    ['developer balance covers 40 s', dev(3), 40, null],
    ['balance covers exactly', free(0, 0.435), 600, null],
    [
      '10 min with 5 free min and no balance',
      free(5),
      600,
      'This video is 10 min and you have 5 free min and $0.00 balance. Add at least $10 to index it.',
    ],
    [
      'developer under a minute',
      dev(0),
      30,
      'This video is under a minute and your balance is $0.00. Add at least $10 to index it.',
    ],
    [
      'need of $10.01 rounds up to $11',
      dev(0.44),
      (10.45 / 0.0435) * 60,
      'This video is 240 min and your balance is $0.44. Add at least $11 to index it.',
    ],
    [
      'a whole-dollar need stays whole despite float noise',
      dev(0),
      (43.5 / 0.0435) * 60,
      'This video is 1000 min and your balance is $0.00. Add at least $44 to index it.',
    ],
    [
      'unlimited plays no part',
      { ...free(0), unlimited: true },
      120,
      'This video is 2 min and you have 0 free min and $0.00 balance. Add at least $10 to index it.',
    ],
  ])('%s', (_label, summary, seconds, message) => {
    const r = balanceShortfall(summary, seconds);
    if (message === null) expect(r).toEqual({ ok: true });
    else expect(r).toMatchObject({ ok: false, message });
  });

  it('answers the raw need', () => {
    const r = balanceShortfall(free(5), 600);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.neededUsd).toBeCloseTo(0.2175, 10);
  });
});

describe('top-up amounts', () => {
  it.each([
    [null, null, [50, 200, 500]],
    [0.2175, 10, [10, 50, 200, 500]],
    [23.4, 30, [30, 50, 200, 500]],
    [30, 30, [30, 50, 200, 500]],
    [45.000000000001, 50, [50, 200, 500]],
    [200.1, 210, [50, 200, 210, 500]],
  ])('a need of %s suggests %s among %j', (need, suggestion, buttons) => {
    expect(suggestedAmount(need)).toBe(suggestion);
    expect(amountButtons(suggestedAmount(need))).toEqual(buttons);
  });

  it.each([
    [43.5, 1000],
    [50, 1149],
    [10, 229],
    [5000, 114942],
  ])('$%s buys %i minutes', (amount, minutes) => {
    expect(minutesFor(amount)).toBe(minutes);
  });

  it.each([
    [9, false],
    [9.99, false],
    [10, true],
    [5000, true],
    [5000.01, false],
    [NaN, false],
    [Number('1.2.3'), false],
  ])('amount %s valid: %s', (amount, valid) => {
    expect(isValidAmount(amount)).toBe(valid);
  });

  it('keeps only digits and dots of typed text', () => {
    expect(cleanAmountInput('12a.5')).toBe('12.5');
    expect(cleanAmountInput('$ 1,000')).toBe('1000');
  });
});

describe('display', () => {
  it.each([
    [0, '$0.00'],
    [3.456, '$3.46'],
    [99.99, '$99.99'],
    [100, '$100'],
    [1234.5, '$1235'],
  ])('formatUsd(%s) = %s', (amount, text) => {
    expect(formatUsd(amount)).toBe(text);
  });

  it.each([
    [free(5), 'ENTERPRISE', 'Enterprise'],
    [dev(1), undefined, 'Pay as you go'],
    [free(5), 'DEVELOPER', 'Pay as you go'],
    [free(5), 'TEAM', 'Free plan'],
  ])('plan name %#', (summary, plan, name) => {
    expect(planName(summary, plan)).toBe(name);
  });

  it.each([
    [free(30, 0, 30), 0],
    [free(10, 0, 30), 67],
    [free(0, 0, 30), 100],
    [free(40, 0, 30), 0],
    [free(0, 0, 0), 0],
  ])('used share %#', (summary, pct) => {
    expect(usedPercent(summary)).toBe(pct);
  });

  it.each([
    ['free with minutes left', free(5, 0), false],
    ['free with none left and $0.50', free(0, 0.5), true],
    ['free with none left and $2', free(0, 2), false],
    ['developer with $0.99', dev(0.99), true],
    ['unlimited', { ...free(0, 0), unlimited: true }, false],
  ])('%s is low: %s', (_label, summary, low) => {
    expect(isLowBalance(summary)).toBe(low);
  });
});
