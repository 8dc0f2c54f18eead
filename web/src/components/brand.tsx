import { Link } from '../session/Link';

/** The product mark: an open aperture of three arcs around a dot. */
export function MarkIcon({ className = 'size-7' }: { className?: string }) {
  return (
    <svg viewBox="0 0 64 64" className={className} aria-hidden fill="none">
      <path d="M32 6a26 26 0 0 1 22.5 13" stroke="currentColor" strokeWidth="7" strokeLinecap="round" />
      <path d="M58 32a26 26 0 0 1-13 22.5" stroke="currentColor" strokeWidth="7" strokeLinecap="round" opacity="0.85" />
      <path d="M32 58A26 26 0 0 1 9.5 45" stroke="currentColor" strokeWidth="7" strokeLinecap="round" opacity="0.7" />
      <path d="M6 32A26 26 0 0 1 19 9.5" stroke="currentColor" strokeWidth="7" strokeLinecap="round" opacity="0.55" />
      <circle cx="32" cy="32" r="8" fill="var(--accent)" />
    </svg>
  );
}

export function Logo({
  href = '/',
  showWord = true,
  className = '',
  onClick,
}: {
  href?: string;
  showWord?: boolean;
  className?: string;
  onClick?: () => void;
}) {
  return (
    <Link
      href={href}
      aria-label="Velmora home"
      onClick={onClick}
      className={`inline-flex items-center gap-2 rounded-lg text-ink ${className}`}
    >
      <MarkIcon className="size-7" />
      {showWord && <span className="text-[17px] font-semibold tracking-tight">Velmora</span>}
    </Link>
  );
}
