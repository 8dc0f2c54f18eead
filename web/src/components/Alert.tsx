import type { ReactNode } from 'react';
import { AlertCircle } from 'lucide-react';

/** A failure sentence, announced to screen readers, with optional actions under it. */
export function Alert({ text, children, className = '' }: { text: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <div
      role="alert"
      className={`flex items-start gap-2.5 rounded-xl border border-accent/25 bg-accent/[0.06] px-3.5 py-3 text-left text-sm text-ink ${className}`}
    >
      <AlertCircle className="mt-0.5 size-4 shrink-0 text-accent" aria-hidden />
      <div className="min-w-0 flex-1">
        <p>{text}</p>
        {children && <div className="mt-2.5 flex flex-wrap gap-2">{children}</div>}
      </div>
    </div>
  );
}
