import { useLayoutEffect, useRef } from 'react';
import { Spinner } from '../components/Spinner';
import { lazyPart } from '../session/lazyPart';
import { SHEET_REPORT_ID } from './ReportTools';

// The Markdown renderer is a script file of its own, loaded with the first report shown.
const ReportBody = lazyPart(() => import('./ReportBody').then((m) => m.ReportBody));

export const FOLLOW_WITHIN_PX = 160;

function scroller(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === 'auto' || overflowY === 'scroll') return p;
  }
  return null;
}

/**
 * A report in the side panel. `typed` is the part typed in so far while it
 * is being typed in (null otherwise).
 */
export function ReportViewer({ title, content, typed }: { title: string; content: string; typed: string | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const streaming = typed !== null;
  const nearBottom = useRef(true);

  // Follow the new text while the reader stays near the end.
  useLayoutEffect(() => {
    const area = scroller(ref.current);
    if (!area || !streaming) return;
    if (nearBottom.current) area.scrollTop = area.scrollHeight;
    const onScroll = () => {
      nearBottom.current = area.scrollHeight - area.scrollTop - area.clientHeight <= FOLLOW_WITHIN_PX;
    };
    area.addEventListener('scroll', onScroll);
    return () => area.removeEventListener('scroll', onScroll);
  }, [typed, streaming]);

  return (
    <div id={SHEET_REPORT_ID} ref={ref} className="px-6 py-5">
      <h1 className="mb-4 hidden text-2xl font-semibold text-ink print:block">{title}</h1>
      {streaming && !typed ? (
        <p className="flex items-center gap-2 text-sm text-muted" role="status">
          <Spinner /> Writing the report…
        </p>
      ) : (
        <div className={streaming ? 'report-typing' : undefined}>
          <ReportBody content={streaming ? typed : content} />
        </div>
      )}
    </div>
  );
}
