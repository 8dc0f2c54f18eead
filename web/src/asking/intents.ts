// The four things the page can do with a video, their texts, and the local
// classifier used when the assistant cannot be reached.

import type { Intent } from './simulatedIntent';

export type { Intent };

export const INTENT_LABELS: Record<Intent, string> = {
  search: 'Find moments',
  summary: 'Summarize',
  report: 'Make a report',
  question: 'Ask a question',
};

/** The user message written when an intent runs without text. */
export const INTENT_USER_TEXT: Record<Intent, string> = {
  search: 'Find moments',
  summary: 'Summarize this video',
  report: 'Make a report',
  question: 'Ask a question',
};

export const INTENT_PLACEHOLDERS: Record<Intent, string> = {
  search: 'Describe the moment to find, e.g. a forklift near a person',
  summary: 'Anything specific to focus the summary on?',
  report: 'Which kind of report? e.g. safety incident, end-of-shift',
  question: 'Ask a question about this video',
};

export const REPORT_PROMPT =
  'Write a structured report in Markdown about this video. Use these sections with ## headings: Overview, ' +
  'Key events (a table with columns Time, Event, People/objects involved), Observations, and Recommended ' +
  'follow-ups. Only state what is visible or audible; say so when something is unclear. Keep it under 700 words.';

export type ReportKind = 'general' | 'safety' | 'incident' | 'shift';

export const REPORT_KIND_FOCUS: Record<ReportKind, string> = {
  general: '',
  safety: 'safety report: hazards, unsafe acts, PPE and near-misses',
  incident: 'incident report: what happened, who was involved, and the sequence of events',
  shift: 'end-of-shift report: activity summary, notable events and handover notes',
};

export const GREETING_RE =
  /^(hi+|hey+|hello+|helo|hii+|yo|hola|namaste|good (morning|afternoon|evening)|sup|what'?s up)\W*$/i;

const CLASSIFIERS: Array<[Intent, RegExp[]]> = [
  ['report', [/\b(report|incident|write[- ]?up|end[- ]of[- ]shift|shift summary|audit|findings)\b/i]],
  [
    'summary',
    [
      /\b(summar(y|ise|ize)|overview|tl;?dr|recap|describe (the |this )?video|what (happens|happened) in|what'?s in (the |this )?video|what is (this|the) video)\b/i,
    ],
  ],
  [
    'search',
    [
      /^(find|show|search|locate|look for|get|list|any|every|all|when|where|clips?|moments?)\b/i,
      /\b(find|show me|search for|locate|look for)\b/i,
    ],
  ],
  ['question', [/^(what|who|why|how|is|are|was|were|did|does|do|can|could|has|have|which)\b/i, /\?\s*$/]],
];

export function classifyIntent(text: string): Intent {
  const t = text.trim();
  for (const [intent, patterns] of CLASSIFIERS) if (patterns.some((re) => re.test(t))) return intent;
  return 'search';
}

export function reportPrompt(focus: string): string {
  const f = focus.trim();
  return f ? `${REPORT_PROMPT}\nFocus the report on: ${f}.` : REPORT_PROMPT;
}

/** The report kind's focus and the user's own, the non-empty ones joined by ". ". */
export function reportFocusText(kind: ReportKind, focus?: string | null): string {
  return [REPORT_KIND_FOCUS[kind] ?? '', (focus ?? '').trim()].filter(Boolean).join('. ');
}
