// Splits a report's Markdown into sections that each parse on their own to what the whole
// would: a new section starts at each ATX heading ("# …") outside a fenced code block. A
// heading always ends the block before it, so no paragraph, list or table is cut. Text with
// link reference definitions or footnotes stays whole, since those reach across sections.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}#{1,6}(?:[ \t]|$)/;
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
    const opener = FENCE.exec(line);
    if (fence) {
      if (opener && opener[1][0] === fence[0] && opener[1].length >= fence.length && line.trim() === opener[1]) fence = null;
      continue;
    }
    if (opener) {
      fence = opener[1];
      continue;
    }
    if (i > start && HEADING.test(line)) {
      out.push(lines.slice(start, i).join('\n'));
      start = i;
    }
  }
  out.push(lines.slice(start).join('\n'));
  return out;
}
