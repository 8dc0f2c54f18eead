import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { Modal } from './Modal';

export interface ConfirmOptions {
  title: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

export interface PromptOptions {
  title: string;
  description?: string;
  initialValue?: string;
  maxLength?: number;
  placeholder?: string;
  confirmLabel?: string;
  /** Confirming an empty field answers "" (for prompts where empty has a meaning of its own). */
  allowEmpty?: boolean;
}

export interface Dialogs {
  confirm(options: ConfirmOptions): Promise<boolean>;
  prompt(options: PromptOptions): Promise<string | null>;
}

type Current =
  | { kind: 'confirm'; options: ConfirmOptions; settle: (v: boolean) => void; key: number }
  | { kind: 'prompt'; options: PromptOptions; settle: (v: string | null) => void; key: number };

const DialogContext = createContext<Dialogs | null>(null);

export function useDialogs(): Dialogs {
  const ctx = useContext(DialogContext);
  if (!ctx) throw new Error('useDialogs must be used inside <DialogProvider>');
  return ctx;
}

const button =
  'inline-flex h-9 items-center justify-center rounded-full px-4 text-sm font-medium transition disabled:opacity-40';

export function DialogProvider({ children }: { children: ReactNode }) {
  const [current, setCurrent] = useState<Current | null>(null);
  const [open, setOpen] = useState(false);
  const live = useRef<Current | null>(null);
  const counter = useRef(0);

  const cancelLive = () => {
    const c = live.current;
    live.current = null;
    if (!c) return;
    if (c.kind === 'confirm') c.settle(false);
    else c.settle(null);
  };

  const show = useCallback((next: Current) => {
    cancelLive();
    live.current = next;
    setCurrent(next);
    setOpen(true);
  }, []);

  const dialogs = useMemo<Dialogs>(
    () => ({
      confirm: (options) =>
        new Promise<boolean>((resolve) => {
          show({ kind: 'confirm', options, settle: resolve, key: ++counter.current });
        }),
      prompt: (options) =>
        new Promise<string | null>((resolve) => {
          show({ kind: 'prompt', options, settle: resolve, key: ++counter.current });
        }),
    }),
    [show],
  );

  const finish = (value: boolean | string | null) => {
    const c = live.current;
    live.current = null;
    setOpen(false);
    if (!c) return;
    if (c.kind === 'confirm') c.settle(value === true);
    else c.settle(typeof value === 'string' ? value : null);
  };

  return (
    <DialogContext.Provider value={dialogs}>
      {children}
      <Modal
        open={open}
        onClose={() => finish(null)}
        title={current?.options.title}
        description={current?.options.description}
        hideClose
      >
        {current?.kind === 'confirm' && (
          <div className="flex justify-end gap-2">
            <button
              type="button"
              onClick={() => finish(false)}
              className={`${button} border border-line-strong bg-surface text-ink hover:bg-surface-sunken`}
            >
              {current.options.cancelLabel ?? 'Cancel'}
            </button>
            <button
              type="button"
              data-autofocus
              onClick={() => finish(true)}
              className={`${button} text-white ${
                current.options.danger ? 'bg-accent hover:bg-accent-hover' : 'bg-ink hover:bg-ink/85'
              }`}
            >
              {current.options.confirmLabel ?? 'Confirm'}
            </button>
          </div>
        )}
        {current?.kind === 'prompt' && (
          <PromptBody key={current.key} options={current.options} onDone={finish} />
        )}
      </Modal>
    </DialogContext.Provider>
  );
}

function PromptBody({ options, onDone }: { options: PromptOptions; onDone: (v: string | null) => void }) {
  const [value, setValue] = useState(options.initialValue ?? '');
  const trimmed = value.trim();
  const ready = trimmed !== '' || options.allowEmpty === true;
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) onDone(trimmed);
      }}
      className="flex flex-col gap-4"
    >
      <input
        data-autofocus
        value={value}
        maxLength={options.maxLength ?? 80}
        placeholder={options.placeholder}
        aria-label={options.title}
        onChange={(e) => setValue(e.target.value)}
        onFocus={(e) => e.currentTarget.select()}
        className="h-10 w-full rounded-xl border border-line-strong bg-surface px-3 text-sm text-ink outline-none transition focus:border-ink/40 focus:ring-4 focus:ring-accent/10"
      />
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={() => onDone(null)}
          className={`${button} border border-line-strong bg-surface text-ink hover:bg-surface-sunken`}
        >
          Cancel
        </button>
        <button type="submit" disabled={!ready} className={`${button} bg-ink text-white hover:bg-ink/85`}>
          {options.confirmLabel ?? 'Save'}
        </button>
      </div>
    </form>
  );
}
