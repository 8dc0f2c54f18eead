// The connect-camera wizard's first step: what the camera watches for, a category and then one
// of its workflows.

import { ArrowLeft, ArrowRight, Check } from 'lucide-react';
import { categoryIcon, WORKFLOW_CATEGORIES, WORKFLOWS, type CategoryId, type WorkflowId } from '../workflows';

export function WatchFor({
  category,
  workflow,
  onCategory,
  onWorkflow,
}: {
  category: CategoryId | null;
  workflow: WorkflowId | null;
  onCategory: (id: CategoryId | null) => void;
  onWorkflow: (id: WorkflowId) => void;
}) {
  const cat = WORKFLOW_CATEGORIES.find((c) => c.id === category);
  if (!cat) {
    return (
      <div className="flex flex-col gap-3">
        <p className="text-sm text-ink">What should this camera watch for?</p>
        <div className="grid gap-3 sm:grid-cols-2">
          {WORKFLOW_CATEGORIES.map((c) => {
            const Icon = categoryIcon(c.id);
            const picked = workflow !== null && c.workflows.includes(workflow) ? WORKFLOWS[workflow].label : null;
            return (
              <button
                key={c.id}
                type="button"
                onClick={() => onCategory(c.id)}
                className={`group flex flex-col gap-2 rounded-xl border bg-surface p-4 text-left transition hover:border-ink/30 hover:shadow-sm ${
                  picked ? 'border-accent ring-2 ring-accent/15' : 'border-line'
                }`}
              >
                <span className="flex items-center justify-between">
                  <span className="grid size-9 place-items-center rounded-lg bg-surface-sunken text-ink">
                    <Icon className="size-[18px]" aria-hidden />
                  </span>
                  <ArrowRight className="size-4 text-muted transition group-hover:translate-x-0.5 group-hover:text-ink" aria-hidden />
                </span>
                <span className="text-sm font-semibold text-ink">{c.label}</span>
                <span className={`text-xs ${picked ? 'font-medium text-accent' : 'text-muted'}`}>{picked ?? c.description}</span>
              </button>
            );
          })}
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <button
        type="button"
        onClick={() => onCategory(null)}
        className="inline-flex items-center gap-1.5 self-start text-sm font-medium text-muted transition hover:text-ink"
      >
        <ArrowLeft className="size-4" aria-hidden /> {cat.label}
      </button>
      <div className="flex flex-col gap-2" role="radiogroup" aria-label={cat.label}>
        {cat.workflows.map((id) => {
          const w = WORKFLOWS[id];
          const Icon = w.icon;
          const on = workflow === id;
          return (
            <button
              key={id}
              type="button"
              role="radio"
              aria-checked={on}
              onClick={() => onWorkflow(id)}
              className={`flex items-start gap-3 rounded-xl border p-3.5 text-left transition ${
                on ? 'border-ink bg-surface-muted ring-2 ring-ink/10' : 'border-line bg-surface hover:border-ink/30'
              }`}
            >
              <span className="grid size-9 shrink-0 place-items-center rounded-lg bg-surface-sunken text-ink">
                <Icon className="size-[18px]" aria-hidden />
              </span>
              <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                <span className="text-sm font-semibold text-ink">{w.label}</span>
                <span className="text-xs text-muted">{w.description}</span>
              </span>
              <span
                className={`mt-1 grid size-5 shrink-0 place-items-center rounded-full ${on ? 'bg-ink text-white' : 'border border-line-strong'}`}
              >
                {on && <Check className="size-3.5" aria-hidden />}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
