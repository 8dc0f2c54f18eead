import { describe, expect, it } from 'vitest';
import { reportDocument, reportFileName, reportLinkHref, reportSlug } from './reportFile';

describe('report files', () => {
  it.each([
    ['Safety report: Dock 4 / Night', 'safety-report-dock-4-night'],
    ['  --Ünïcode only--  ', 'n-code-only'],
    ['!!!', 'report'],
    ['', 'report'],
    [`${'a'.repeat(59)} bcd`, 'a'.repeat(59)],
  ])('reportSlug(%j) is %j', (title, slug) => {
    expect(reportSlug(title)).toBe(slug);
  });

  it('names the file after the title and the UTC date and heads it with both', () => {
    const at = new Date('2026-03-04T23:30:00-05:00');
    expect(reportFileName('Safety report: Dock 4 / Night', at)).toBe('safety-report-dock-4-night-2026-03-05.md');
    expect(reportDocument('Dock', '## Overview\nCalm.', at)).toBe(
      '# Dock\n\n_Generated with Velmora on 2026-03-05_\n\n## Overview\nCalm.\n',
    );
  });

  it.each([
    ['/dashboard?c=1&simulate=1', '/dashboard?c=1'],
    ['/dashboard?simulate=0#top', '/dashboard#top'],
    ['/dashboard?c=1', '/dashboard?c=1'],
    ['https://velmora.app/x?simulate=1', 'https://velmora.app/x?simulate=1'],
    ['//evil.example/?simulate=1', '//evil.example/?simulate=1'],
    [undefined, undefined],
  ])('an in-app link %j of a report becomes %j', (href, out) => {
    expect(reportLinkHref(href)).toBe(out);
  });
});
