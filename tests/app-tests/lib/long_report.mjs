// A long report as the service writes them: headings, marks, links, lists and tables, section
// after section until `bytes` of Markdown, then `last` as its closing line.
export function reportOf(bytes, last) {
  const parts = ['# Site walkthrough: loading bay, weekday mornings', ''];
  for (let s = 1; parts.join('\n').length < bytes; s++) {
    parts.push(`## ${s}. Section ${s}`, '', `Vehicles came and went between **07:${String(10 + (s % 50)).padStart(2, '0')}** and 08:40; the gate stayed open for *most* of it. See [the clip](velmora://clip/${s}).`, '');
    parts.push('- a van reversed to door 2', '- two people carried boxes from the van', '- the forklift crossed the yard twice', '');
    parts.push('| time | camera | what |', '|---|---|---|', `| 07:${10 + (s % 50)} | Bay ${s} | arrival |`, `| 07:${20 + (s % 40)} | Gate | departure |`, '');
  }
  parts.push(last);
  return parts.join('\n');
}
