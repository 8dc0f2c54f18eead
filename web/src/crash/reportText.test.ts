import { describe, expect, it } from 'vitest';
import type { CrashReport } from '../bridge/nativeBridge';
import { formatReportTime, previewText, summaryLine } from './reportText';

const AT = Date.UTC(2025, 0, 31, 14, 5);

const report = (items: CrashReport['items'], log: string): CrashReport => ({
  kind: 'crash',
  note: '',
  app_version: '0.1.12',
  os: 'linux',
  arch: 'x86_64',
  os_version: 'Debian 12',
  created_at: '2025-01-31 14:05:00Z',
  items,
  log,
});

describe('crash report texts', () => {
  it('writes no time for 0 or none', () => {
    expect([formatReportTime(0), formatReportTime(undefined), formatReportTime(null)]).toEqual(['', '', '']);
    expect(formatReportTime(AT)).not.toBe('');
  });

  it.each([
    [1, ''],
    [3, ' · 3 reports'],
  ])('the summary line of %i item(s) ends with "%s"', (count, tail) => {
    expect(summaryLine({ count, latest_ms: AT, kinds: ['panic'], summary: 'Panic: x' })).toBe(formatReportTime(AT) + tail);
  });

  it.each([
    ['no items and no log, ending with a line feed', report([], ''), 'Velmora 0.1.12 · Debian 12\n'],
    [
      'items in order and the log',
      report(
        [
          { kind: 'panic', name: 'panic-2.txt', at_ms: AT, text: 'second' },
          { kind: 'unclean', name: 'unclean-1.txt', at_ms: 0, text: 'first\nline' },
        ],
        'L1\nL2',
      ),
      `Velmora 0.1.12 · Debian 12\n\n=== panic: panic-2.txt (${formatReportTime(AT)}) ===\nsecond\n\n=== unclean: unclean-1.txt () ===\nfirst\nline\n\n=== Recent activity ===\nL1\nL2`,
    ],
  ])('previews %s', (_label, r, text) => {
    expect(previewText(r)).toBe(text);
  });
});
