import { useLayoutEffect, useRef } from 'react';
import { Spinner } from '../components/Spinner';
import { lazyPart, loadOnce } from '../session/lazyPart';
import { SHEET_REPORT_ID } from './ReportTools';

// The Markdown renderer is a script file of its own, which neither the sign-in nor the first
// screen needs. It loads with the first report shown, or before that once the page is idle.
const renderer = loadOnce(() => import('./ReportBody'));
const ReportBody = lazyPart({
  get: () => renderer.get().then((m) => m.ReportBody),
  loaded: () => renderer.loaded()?.ReportBody ?? null,
});

function whenIdle(run: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => run(), { timeout: 5000 });
  else setTimeout(run, 1000);
}

let preparing = false;

/**
 * Loads the report renderer and runs it once on a small report, each when the page is idle,
 * so that opening the first report doesn't also load, compile and first run it, in one pause.
 * Once per page; a load that fails is tried again by the next report shown.
 */
export function prepareReportRenderer(): void {
  if (preparing) return;
  preparing = true;
  whenIdle(() => {
    renderer.get().then(
      (m) => whenIdle(m.warmReportRenderer),
      () => undefined,
    );
  });
}

/**
 * Parses a report that a chat shows as a card before it is opened (see `parseAhead`); the
 * renderer loads first if it has not come yet.
 */
export function prepareReport(content: string): void {
  renderer.get().then(
    (m) => m.parseAhead(content),
    () => undefined,
  );
}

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
