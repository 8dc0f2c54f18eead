// The one place for crash reports: opens by itself when the shell holds crash
// items, and from the account menu's "Report a problem". The user can add a
// note, choose whether recent activity goes along, look at the exact report,
// and send or decline it.

import { useEffect, useRef, useState } from 'react';
import { Bug, ChevronDown, ChevronRight } from 'lucide-react';
import {
  REPORT_PROBLEM_EVENT,
  crashReportDismiss,
  crashReportPending,
  crashReportPreview,
  crashReportSend,
  type CrashReport,
  type CrashSummary,
} from '../bridge/nativeBridge';
import { Modal } from '../components/Modal';
import { Spinner } from '../components/Spinner';
import { previewText, summaryLine } from './reportText';

const NOTE_MAX = 2_000;
const PREVIEW_FAILED = "Couldn't build the report.";
const SEND_FAILED = "The report couldn't be sent. Please try again.";

interface DialogState {
  /** null = closed; `manual` when the user asked for it, `pending` while items wait. */
  dialog: { manual: boolean; pending: CrashSummary | null } | null;
  note: string;
  includeLog: boolean;
  preview: CrashReport | null;
  previewOpen: boolean;
  sending: boolean;
  error: string | null;
  sent: boolean;
}

const CLOSED: DialogState = {
  dialog: null,
  note: '',
  includeLog: true,
  preview: null,
  previewOpen: false,
  sending: false,
  error: null,
  sent: false,
};

function asSummary(answer: unknown): CrashSummary | null {
  return answer !== null && typeof answer === 'object' ? (answer as CrashSummary) : null;
}

const button =
  'inline-flex h-9 items-center justify-center gap-2 rounded-full px-4 text-sm font-medium transition disabled:opacity-40';

// The dialog that opens by itself after a crash answers presses only after this long: the user
// may still be clicking at a window that stopped answering when it shows.
const OPENED_BY_ITSELF_ARM_MS = 1000;

export function CrashReportDialog() {
  const [state, setState] = useState<DialogState>(CLOSED);
  // What the dialog showed last, drawn while it fades out after closing.
  const [lastOpen, setLastOpen] = useState<DialogState>(CLOSED);
  if (state.dialog && lastOpen !== state) setLastOpen(state);
  // Only the newest preview request may store its answer.
  const previewRequest = useRef(0);

  const patch = (change: Partial<DialogState>) => setState((s) => ({ ...s, ...change }));

  // Items left by an earlier run open the dialog once per mount, unless the
  // user opened it meanwhile.
  useEffect(() => {
    let gone = false;
    crashReportPending().then(
      (answer) => {
        const pending = asSummary(answer);
        if (gone || !pending) return;
        setState((s) => (s.dialog ? s : { ...s, dialog: { manual: false, pending } }));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    const onReportProblem = () => {
      crashReportPending()
        .catch(() => null)
        .then((answer) => setState((s) => ({ ...s, dialog: { manual: true, pending: asSummary(answer) } })));
    };
    window.addEventListener(REPORT_PROBLEM_EVENT, onReportProblem);
    return () => window.removeEventListener(REPORT_PROBLEM_EVENT, onReportProblem);
  }, []);

  const reset = () => {
    previewRequest.current += 1;
    setState(CLOSED);
  };

  const close = () => {
    // While a send runs the dialog stays: closing could drop the items it is sending.
    if (state.sending) return;
    if (state.dialog && !state.dialog.manual && !state.sent) crashReportDismiss().catch(() => undefined);
    reset();
  };

  const loadPreview = (includeLog: boolean, refresh: boolean) => {
    const request = ++previewRequest.current;
    crashReportPreview(state.note, includeLog, state.dialog?.manual ?? true).then(
      (report) => {
        if (request !== previewRequest.current) return;
        patch(refresh ? { preview: report } : { preview: report, previewOpen: true });
      },
      () => {
        // A failed refresh keeps the old preview silently.
        if (request !== previewRequest.current || refresh) return;
        patch({ error: PREVIEW_FAILED });
      },
    );
  };

  const togglePreview = () => {
    if (state.previewOpen) {
      previewRequest.current += 1;
      patch({ previewOpen: false });
    } else {
      loadPreview(state.includeLog, false);
    }
  };

  const setIncludeLog = (includeLog: boolean) => {
    patch({ includeLog });
    if (state.previewOpen) loadPreview(includeLog, true);
  };

  const send = async () => {
    const dialog = state.dialog;
    if (!dialog || state.sending) return;
    patch({ sending: true, error: null });
    try {
      await crashReportSend(state.note.trim(), state.includeLog, dialog.manual);
      patch({ sent: true, sending: false });
    } catch (err) {
      patch({ error: typeof err === 'string' ? err : SEND_FAILED, sending: false });
    }
  };

  const view = state.dialog ? state : lastOpen;
  const { dialog, note, includeLog, preview, previewOpen, sending, error, sent } = view;
  const pending = dialog?.pending ?? null;
  const title = sent ? 'Thanks — report sent' : pending ? 'Velmora closed unexpectedly' : 'Report a problem';
  const nothingToSend = !pending && note.trim() === '' && !includeLog;

  return (
    <Modal
      open={state.dialog !== null}
      onClose={close}
      size="md"
      title={title}
      dismissible={!sending}
      armAfterMs={dialog && !dialog.manual ? OPENED_BY_ITSELF_ARM_MS : 0}
    >
      {sent ? (
        <div className="flex flex-col gap-5">
          <p className="text-sm leading-relaxed text-ink">We&apos;ll look into it. If we need more detail, we&apos;ll email you.</p>
          <div className="flex justify-end">
            <button type="button" onClick={reset} className={`${button} bg-ink text-white hover:bg-ink/85`}>
              Done
            </button>
          </div>
        </div>
      ) : (
        <div className="flex flex-col gap-4">
          {pending && (
            <div className="flex items-start gap-3 rounded-xl border border-line bg-surface-muted px-4 py-3">
              <Bug className="mt-0.5 size-4 shrink-0 text-accent" aria-hidden />
              <div className="min-w-0">
                <p className="text-sm font-medium text-ink">{pending.summary}</p>
                <p className="mt-0.5 text-xs text-muted">{summaryLine(pending)}</p>
              </div>
            </div>
          )}
          <p className="text-sm leading-relaxed text-muted">
            {pending
              ? 'Sending the crash report helps us fix it. It includes technical details about the crash and, if you allow it, recent app activity.'
              : "Tell us what went wrong. We'll attach recent app activity so we can see what happened."}
          </p>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium text-ink">What were you doing? (optional)</span>
            <textarea
              rows={3}
              value={note}
              placeholder="For example: I attached a 1 GB video and pressed send"
              onChange={(e) => patch({ note: e.target.value.slice(0, NOTE_MAX) })}
              className="resize-none rounded-xl border border-line-strong bg-surface px-3 py-2 text-sm text-ink outline-none transition placeholder:text-muted/70 focus:border-ink/40 focus:ring-4 focus:ring-accent/10"
            />
          </label>
          <label className="flex items-start gap-2.5 text-sm leading-snug text-ink">
            <input
              type="checkbox"
              checked={includeLog}
              onChange={(e) => setIncludeLog(e.target.checked)}
              className="mt-0.5 size-4 shrink-0 accent-accent"
            />
            <span>
              Include recent app activity (screens opened, file names and sizes, request results). No passwords, sign-in
              tokens, prompts or video content.
            </span>
          </label>
          <div>
            <button
              type="button"
              aria-expanded={previewOpen}
              onClick={togglePreview}
              className="inline-flex items-center gap-1 text-xs font-medium text-muted transition hover:text-ink"
            >
              {previewOpen ? <ChevronDown className="size-3.5" aria-hidden /> : <ChevronRight className="size-3.5" aria-hidden />}
              See exactly what will be sent
            </button>
            {previewOpen && preview && (
              <pre
                data-testid="report-preview"
                className="mt-2 max-h-[220px] overflow-auto whitespace-pre-wrap break-words rounded-xl border border-line bg-surface-sunken p-3 font-mono text-[11px] [font-variant-ligatures:none] leading-relaxed text-ink"
              >
                {previewText(preview)}
              </pre>
            )}
          </div>
          {error && (
            <p role="alert" className="text-sm text-accent">
              {error}
            </p>
          )}
          <div className="flex justify-end gap-2">
            <button
              type="button"
              onClick={close}
              disabled={sending}
              className={`${button} border border-line-strong bg-surface text-ink hover:bg-surface-sunken`}
            >
              {dialog && !dialog.manual && pending ? "Don't send" : 'Cancel'}
            </button>
            <button
              type="button"
              onClick={() => void send()}
              disabled={sending || nothingToSend}
              className={`${button} bg-ink text-white hover:bg-ink/85`}
            >
              {sending && <Spinner />}
              Send report
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
