import { Loader2 } from 'lucide-react';

export function Spinner({ className = 'size-4', label }: { className?: string; label?: string }) {
  return (
    <Loader2
      className={`${className} animate-spin`}
      aria-hidden={label ? undefined : true}
      aria-label={label}
      role={label ? 'img' : undefined}
    />
  );
}
