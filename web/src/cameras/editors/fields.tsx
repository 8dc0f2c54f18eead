// Small form pieces the rule editors share.

import { useId, useState, type ReactNode, type Ref } from 'react';
import { commitNumber } from '../rules';

export const inputClass =
  'h-9 rounded-lg border border-line-strong bg-surface px-3 text-sm text-ink outline-none transition placeholder:text-muted/70 focus:border-ink/40 focus:ring-4 focus:ring-accent/10';

export const chipButton = (on: boolean) =>
  `inline-flex h-8 items-center gap-1.5 rounded-full border px-3 text-sm font-medium transition ${
    on ? 'border-ink bg-ink text-white' : 'border-line-strong bg-surface text-ink hover:border-ink/40'
  }`;

export const smallButton =
  'inline-flex h-8 items-center gap-1.5 rounded-lg border border-line-strong bg-surface px-3 text-sm font-medium text-ink transition hover:border-ink/40 disabled:opacity-40';

export const primaryButton =
  'inline-flex h-8 items-center gap-1.5 rounded-lg bg-ink px-3 text-sm font-semibold text-white transition hover:bg-ink/85 disabled:opacity-40';

export function FieldLabel({ children }: { children: ReactNode }) {
  return <p className="text-sm font-semibold text-ink">{children}</p>;
}

/** A message line: green for success, the accent colour otherwise. */
export function Note({ text, good }: { text: string | null; good?: boolean }) {
  if (!text) return null;
  return (
    <p role="status" className={`text-sm ${good ? 'text-emerald-700' : 'text-accent'}`}>
      {text}
    </p>
  );
}

export function CheckboxRow({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-3 rounded-lg px-1 py-1.5">
      <input
        type="checkbox"
        className="mt-0.5 size-4 shrink-0 accent-[var(--accent)]"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="flex flex-col">
        <span className="text-sm text-ink">{label}</span>
        {hint && <span className="text-xs text-muted">{hint}</span>}
      </span>
    </label>
  );
}

/**
 * A number input within bounds. What is typed is committed on Enter or when
 * the field loses the focus: clamped to the bounds, and ignored (the field
 * shows the value again) when it is not a finite number.
 */
export function NumberField({
  label,
  value,
  min,
  max,
  suffix,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  suffix: string;
  onChange: (value: number) => void;
}) {
  const id = useId();
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const next = commitNumber(draft, min, max);
    setDraft(null);
    if (next !== null && next !== value) onChange(next);
  };
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm text-ink">
        {label}
      </label>
      <div className="flex items-center gap-2">
        <input
          id={id}
          type="number"
          inputMode="numeric"
          min={min}
          max={max}
          value={draft ?? String(value)}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              commit();
            }
          }}
          className={`${inputClass} w-24 tabular-nums`}
        />
        <span className="text-sm text-muted">{suffix}</span>
      </div>
    </div>
  );
}

export const PHOTO_READ_ERROR = "Couldn't read the photo";

/** A file as a data address. */
export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    try {
      const reader = new FileReader();
      reader.onload = () =>
        typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error(PHOTO_READ_ERROR));
      reader.onerror = () => reject(new Error(PHOTO_READ_ERROR));
      reader.readAsDataURL(file);
    } catch {
      reject(new Error(PHOTO_READ_ERROR));
    }
  });
}

/** The hidden picker behind a "photos" button: JPEG and PNG, several at once. */
export function PhotoInput({
  inputRef,
  testId,
  onPick,
}: {
  inputRef: Ref<HTMLInputElement>;
  testId: string;
  onPick: (files: File[]) => void;
}) {
  return (
    <input
      ref={inputRef}
      type="file"
      multiple
      accept="image/jpeg,image/png"
      className="hidden"
      data-testid={testId}
      onChange={(e) => {
        const files = [...(e.target.files ?? [])];
        // Cleared so that picking the same photos again still reports a change.
        e.target.value = '';
        onPick(files);
      }}
    />
  );
}
