import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { reportSections } from './reportSections';

// The markup, without the line breaks between blocks.
const html = (text: string) =>
  renderToStaticMarkup(createElement(Markdown, { remarkPlugins: [remarkGfm] }, text)).replace(/>\s+</g, '><');

describe('report sections', () => {
  // Each case: the report, then how many sections it splits into.
  it.each([
    ['# Title\n\nIntro.\n\n## One\n\n- a\n- b\n\n## Two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n', 3],
    ['Intro without a heading.\n# First\ntext\n#not a heading\n  ## indented heading\nmore', 2],
    // A heading indented under a list item belongs to the item: the list goes on after it.
    ['## Steps\n\n1. First step\n   ## Detail\n2. Second step\n\n## Next\n\n- a\n  # in a\n- b\n', 2],
    // Fences inside list items and quotes, raw HTML: the rest is not split.
    ['## A\n\n- item\n  ```\n# closes the list\n```\n# code to the end\n', 1],
    ['## A\n\n> ```\n> x\n# after\n```\n# code\n', 1],
    ['## A\n\n<div>\n# inside html\n</div>\n\n# after\n', 1],
    ['## A\n\n```a`b\n# heading\n', 1],
    ['## Code\n\n```sh\n# a comment, not a heading\n~~~\n```\n\n## After\n\n~~~~\n# still code\n~~~~\n', 2],
    ['## Unclosed\n\n```\n# code to the end\n## more code', 1],
    ['## Text\n\nSee [the clip][c].\n\n## Refs\n\n[c]: velmora://clip/1\n', 1],
    ['- item\n# heading ends the list\n  lazy?\n', 2],
    ['Setext\n===\n\ntext\n\n#\n\nempty heading', 2],
    ['', 0],
  ])('%#: sections of %j render as the whole does', (report, count) => {
    const sections = reportSections(report);
    expect(sections).toHaveLength(count);
    expect(sections.join('\n')).toBe(report);
    expect(sections.map(html).join('')).toBe(html(report));
  });
});
