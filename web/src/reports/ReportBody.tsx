// The one place that renders Markdown. Raw HTML is not rendered and link
// addresses go through the default filter; links are handled by the page's
// own link handling.

import { memo, startTransition, useEffect, useMemo, useState, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { reportLinkHref } from './reportFile';
import { reportSections } from './reportSections';

const components: Components = {
  h1: ({ children }) => <h2 className="mb-3 mt-6 text-xl font-semibold tracking-tight text-ink first:mt-0">{children}</h2>,
  h2: ({ children }) => <h3 className="mb-2 mt-6 text-[17px] font-semibold text-ink first:mt-0">{children}</h3>,
  h3: ({ children }) => <h4 className="mb-2 mt-5 text-[15px] font-semibold text-ink first:mt-0">{children}</h4>,
  p: ({ children }) => <p className="my-3 leading-relaxed">{children}</p>,
  ul: ({ children }) => <ul className="my-3 list-disc space-y-1 pl-5 marker:text-muted">{children}</ul>,
  ol: ({ children }) => <ol className="my-3 list-decimal space-y-1 pl-5 marker:text-muted">{children}</ol>,
  strong: ({ children }) => <strong className="font-semibold text-ink">{children}</strong>,
  code: ({ children }) => (
    <code className="rounded bg-surface-sunken px-1 py-0.5 font-mono text-[0.85em] text-ink">{children}</code>
  ),
  pre: ({ children }) => (
    <pre className="my-3 overflow-x-auto rounded-xl bg-surface-sunken p-3 font-mono text-xs [&_code]:bg-transparent [&_code]:p-0">
      {children}
    </pre>
  ),
  table: ({ children }) => (
    <div className="my-4 overflow-x-auto rounded-xl border border-line">
      <table className="w-full border-collapse text-left text-sm">{children}</table>
    </div>
  ),
  thead: ({ children }) => <thead className="bg-surface-sunken text-xs uppercase tracking-wide text-muted">{children}</thead>,
  // A column's alignment (":---", ":---:", "---:") arrives as each cell's text-align style.
  th: ({ children, style }) => (
    <th style={style} className="whitespace-nowrap px-3 py-2 font-semibold">
      {children}
    </th>
  ),
  td: ({ children, style }) => (
    <td style={style} className="border-t border-line px-3 py-2 align-top">
      {children}
    </td>
  ),
  hr: () => <hr className="my-6 border-line" />,
  blockquote: ({ children }) => (
    <blockquote className="my-3 border-l-2 border-accent/40 pl-3 text-muted">{children}</blockquote>
  ),
  a: ({ href, children }) => (
    <a href={reportLinkHref(href)} className="font-medium text-accent underline underline-offset-2">
      {children}
    </a>
  ),
};

const remarkPlugins = [remarkGfm];

// What a section's text renders to, by its text: a report opened again, or a report being
// typed in (whose sections before the last no longer change), is not parsed again. Room for
// the sections parsed ahead and those of the reports opened since.
const rendered = new Map<string, ReactNode>();
const RENDERED_MAX = 500;

/** Each parse of a section is a User Timing measure of this name, for profiles and tests. */
export const PARSE_MEASURE = 'report section parsed';
let measures = 0;

function renderSection(text: string): ReactNode {
  let out = rendered.get(text);
  if (out === undefined) {
    const start = performance.now();
    // `Markdown` is a plain function of its options (no hooks), so its result can be kept.
    out = Markdown({ children: text, remarkPlugins, components });
    if (rendered.size >= RENDERED_MAX) rendered.delete(rendered.keys().next().value as string);
    rendered.set(text, out);
    if (typeof performance.measure === 'function') {
      // As many as the sections kept, so that the timeline doesn't grow without end.
      if (++measures > RENDERED_MAX) {
        performance.clearMeasures(PARSE_MEASURE);
        measures = 1;
      }
      performance.measure(PARSE_MEASURE, { start });
    }
  }
  return out;
}

// A small report with each kind of block and mark that reports hold.
const SAMPLE = [
  '# Report',
  '## Details',
  'Text with **strong**, *emphasis*, `code` and [a clip](velmora://clip/1).',
  '- a point\n- another',
  '1. a step',
  '> a quote',
  '| time | what |\n|---|---|\n| 07:10 | arrival |',
].join('\n\n');

/** Runs the renderer once, unseen, so that the first report shown finds its code ready. */
export function warmReportRenderer(): void {
  Markdown({ children: SAMPLE, remarkPlugins, components });
}

/** The most sections waiting to be parsed ahead: the start of a long report, of a few reports. */
const AHEAD_MAX = 250;
/** How long one step of parsing ahead may run, at least one section. */
const AHEAD_STEP_MS = 6;
const ahead: string[] = [];
const queued = new Set<string>();
let aheadRunning = false;

function nextAheadStep(): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(aheadStep, { timeout: 1000 });
  else setTimeout(aheadStep, 0);
}

function aheadStep(deadline?: IdleDeadline): void {
  const end = performance.now() + AHEAD_STEP_MS;
  do {
    const text = ahead.shift();
    if (text === undefined) {
      aheadRunning = false;
      return;
    }
    queued.delete(text);
    renderSection(text);
  } while (deadline ? deadline.timeRemaining() > 0 : performance.now() < end);
  nextAheadStep();
}

/**
 * Parses a report's sections before it is opened, a section or a few per task, the first
 * sections first. A long report's sections take more time to parse, the first of them with
 * code not yet compiled, than its opening has for its first steps; parsed ahead, opening it
 * for the first time is like opening it again. Reports asked for earlier go first.
 */
export function parseAhead(content: string): void {
  for (const text of reportSections(content)) {
    if (ahead.length >= AHEAD_MAX) break;
    if (rendered.has(text) || queued.has(text)) continue;
    ahead.push(text);
    queued.add(text);
  }
  if (ahead.length && !aheadRunning) {
    aheadRunning = true;
    nextAheadStep();
  }
}

const Section = memo(function Section({ text }: { text: string }) {
  return renderSection(text);
});

/** Sections added to the screen per step. */
export const SECTIONS_STEP = 2;

/**
 * A report as Markdown. Each section (from one heading to the next) is parsed on its own, and
 * the sections go on screen a few at a time as low-priority updates, so a long report opens in
 * short steps between which the page stays responsive, instead of in one long pause.
 */
export function ReportBody({ content }: { content: string }) {
  const sections = useMemo(() => reportSections(content), [content]);
  const [shown, setShown] = useState(0);
  const more = shown < sections.length;
  useEffect(() => {
    if (more) startTransition(() => setShown((n) => n + SECTIONS_STEP));
  }, [more, shown]);
  return (
    <div className="text-[14px] text-ink/90">
      {sections.slice(0, shown).map((text, i) => (
        <Section key={i} text={text} />
      ))}
    </div>
  );
}
