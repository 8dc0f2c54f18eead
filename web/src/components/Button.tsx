import type { ButtonHTMLAttributes, ReactNode } from 'react';

// Text buttons of the chat screens and panels.

const VARIANTS = {
  primary: 'bg-accent text-white hover:bg-accent-hover disabled:opacity-40',
  dark: 'bg-ink text-white hover:bg-ink/85 disabled:opacity-40',
  secondary: 'border border-line-strong bg-surface text-ink hover:border-ink/30 hover:bg-surface-sunken disabled:opacity-50',
  ghost: 'text-ink/80 hover:bg-surface-sunken hover:text-ink disabled:opacity-50',
};

const SIZES = {
  sm: 'h-8 gap-1.5 px-3 text-xs',
  md: 'h-9 gap-2 px-4 text-sm',
};

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> & {
  variant?: keyof typeof VARIANTS;
  size?: keyof typeof SIZES;
  icon?: ReactNode;
};

export function Button({ variant = 'secondary', size = 'sm', icon, className = '', children, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type="button"
      className={`inline-flex shrink-0 items-center justify-center rounded-full font-medium transition disabled:cursor-default ${VARIANTS[variant]} ${SIZES[size]} ${className}`}
    >
      {icon}
      {children}
    </button>
  );
}
