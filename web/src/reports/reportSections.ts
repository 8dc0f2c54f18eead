// Splits a report's Markdown into sections that each parse on their own to what the whole
// would: a new section starts at each ATX heading ("# …") that begins at the first column
// outside a fenced code block. Such a heading always starts a top-level block: it cannot
// continue a list item, a quote or a paragraph, so it ends the block before it and no list,
// paragraph or table is cut. A heading indented by one to three spaces may belong to a list
// item above it, so it never starts a section.
//
// Where the structure cannot be followed line by line, the rest stays one section: a fence
// that does not start at the first column (it may sit in a list item or quote), a line
// holding a fence marker that opens nothing, and raw HTML blocks (whose ends differ from the
// other blocks'). Text with link reference definitions or footnotes stays whole, since those
// reach across sections.

const FENCE = /^(`{3,}|~{3,})(.*)$/;
const FENCE_MARK = /`{3}|~{3}/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
// A line whose first text, after any indentation and list or quote markers, is "<".
const HTML = /^[ \t>*+\-\d.)]*</;
const REFERENCES = /^ {0,3}\[[^\]]+\]:/m;

export function reportSections(markdown: string): string[] {
  if (!markdown) return [];
  if (REFERENCES.test(markdown)) return [markdown];
  const lines = markdown.split('\n');
  const out: string[] = [];
  let start = 0;
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence) {
      const closer = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
      if (closer && closer[1][0] === fence[0] && closer[1].length >= fence.length) fence = null;
      continue;
    }
    const opener = FENCE.exec(line);
    // A backtick fence's info text holds no backtick; such a line is a paragraph.
    if (opener && !(opener[1][0] === '`' && opener[2].includes('`'))) {
      fence = opener[1];
      continue;
    }
    if (FENCE_MARK.test(line) || HTML.test(line)) break;
    if (i > start && HEADING.test(line)) {
      out.push(lines.slice(start, i).join('\n'));
      start = i;
    }
  }
  out.push(lines.slice(start).join('\n'));
  return out;
}
