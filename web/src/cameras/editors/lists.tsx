// The list tabs and the new-list form that the plate and people editors share.

import { Plus } from 'lucide-react';
import { LIST_NAME_MAX } from '../rules';
import { chipButton, inputClass, primaryButton, smallButton } from './fields';

export interface ListTab {
  key: string;
  label: string;
  count: number;
}

/** The lists as tabs with their counts, then "New list". */
export function ListTabs({
  label,
  tabs,
  chosen,
  creating,
  onChoose,
  onNew,
}: {
  label: string;
  tabs: ListTab[];
  chosen: string;
  creating: boolean;
  onChoose: (key: string) => void;
  onNew: () => void;
}) {
  return (
    <div className="flex flex-wrap gap-2" role="tablist" aria-label={label}>
      {tabs.map((t) => (
        <button
          key={t.key}
          type="button"
          role="tab"
          aria-selected={!creating && chosen === t.key}
          className={chipButton(!creating && chosen === t.key)}
          onClick={() => onChoose(t.key)}
        >
          {t.label}
          <span className="tabular-nums opacity-60">{t.count}</span>
        </button>
      ))}
      <button type="button" role="tab" aria-selected={creating} className={chipButton(creating)} onClick={onNew}>
        <Plus className="size-3.5" aria-hidden />
        New list
      </button>
    </div>
  );
}

export interface NewListDraft {
  name: string;
  alert: boolean;
}

/** A list's name and what it does; Enter creates. */
export function NewListForm({
  draft,
  onChange,
  placeholder,
  choices,
  note,
  canCreate,
  onCancel,
  onCreate,
}: {
  draft: NewListDraft;
  onChange: (draft: NewListDraft) => void;
  placeholder: string;
  choices: Array<{ alert: boolean; label: string }>;
  note?: string;
  canCreate: boolean;
  onCancel: () => void;
  onCreate: () => void;
}) {
  return (
    <div className="flex flex-col gap-3 rounded-xl border border-line bg-surface-muted p-3">
      <input
        aria-label="List name"
        autoFocus
        value={draft.name}
        maxLength={LIST_NAME_MAX}
        placeholder={placeholder}
        onChange={(e) => onChange({ ...draft, name: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (canCreate) onCreate();
          }
        }}
        className={inputClass}
      />
      <div className="flex gap-2" role="radiogroup" aria-label="What the list does">
        {choices.map((o) => (
          <button
            key={o.label}
            type="button"
            role="radio"
            aria-checked={draft.alert === o.alert}
            className={chipButton(draft.alert === o.alert)}
            onClick={() => onChange({ ...draft, alert: o.alert })}
          >
            {o.label}
          </button>
        ))}
      </div>
      {note && <p className="text-xs text-muted">{note}</p>}
      <div className="flex justify-end gap-2">
        <button type="button" className={smallButton} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={primaryButton} disabled={!canCreate} onClick={onCreate}>
          Create
        </button>
      </div>
    </div>
  );
}
