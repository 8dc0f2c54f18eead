import { useEffect, useRef, useState } from 'react';
import { Check, Copy, Download, Printer } from 'lucide-react';
import { downloadText, printElement, reportDocument, reportFileName } from './reportFile';

export const COPIED_MS = 1_800;
export const SHEET_REPORT_ID = 'sheet-report';

const BUTTON =
  'inline-flex h-8 items-center gap-1.5 rounded-full border border-line-strong bg-surface px-3 text-xs font-medium text-ink transition hover:border-ink/30 hover:bg-surface-sunken';

export function ReportTools({ title, content, printTarget }: { title: string; content: string; printTarget?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(content);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="flex items-center gap-1.5">
      <button type="button" onClick={() => void copy()} className={BUTTON}>
        {copied ? <Check className="size-3.5 text-emerald-600" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
        {copied ? 'Copied' : 'Copy'}
      </button>
      <button
        type="button"
        onClick={() => {
          const now = new Date();
          downloadText(reportFileName(title, now), reportDocument(title, content, now), 'text/markdown;charset=utf-8');
        }}
        className={BUTTON}
      >
        <Download className="size-3.5" aria-hidden />
        Download .md
      </button>
      {printTarget && (
        <button type="button" onClick={() => printElement(printTarget)} className={BUTTON}>
          <Printer className="size-3.5" aria-hidden />
          Print / PDF
        </button>
      )}
    </div>
  );
}

/** The tools of the report shown in the side panel. */
export function SheetReportTools({ title, content }: { title: string; content: string }) {
  return <ReportTools title={title} content={content} printTarget={SHEET_REPORT_ID} />;
}
