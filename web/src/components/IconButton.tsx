import type { ButtonHTMLAttributes, Ref } from 'react';
import type { LucideIcon } from 'lucide-react';

// A button that shows only an icon; `label` is what screen readers and tests
// know it by.

const VARIANTS = {
  /** Header and sidebar controls. */
  bar: 'size-9 rounded-lg hover:bg-surface-sunken',
  /** The close button in the corner of a dialog or panel. */
  close: 'size-8 rounded-full hover:bg-surface-sunken',
  /** An action at the end of a list row. */
  row: 'size-7 rounded-md hover:bg-line',
  /** A small round button over a picture. */
  overlay: 'size-6 rounded-full bg-black/60 hover:bg-black/80',
};

const TONES = {
  muted: 'text-muted hover:text-ink',
  ink: 'text-ink',
  danger: 'text-muted hover:text-accent',
  onDark: 'text-white',
};

export type IconButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children' | 'aria-label' | 'type'> & {
  label: string;
  icon: LucideIcon;
  variant?: keyof typeof VARIANTS;
  tone?: keyof typeof TONES;
  iconClassName?: string;
  ref?: Ref<HTMLButtonElement>;
};

export function IconButton({
  label,
  icon: Icon,
  variant = 'bar',
  tone = 'muted',
  iconClassName = 'size-4',
  className = '',
  ...rest
}: IconButtonProps) {
  return (
    <button
      {...rest}
      type="button"
      aria-label={label}
      className={`grid place-items-center transition ${VARIANTS[variant]} ${TONES[tone]} ${className}`}
    >
      <Icon className={iconClassName} aria-hidden />
    </button>
  );
}
