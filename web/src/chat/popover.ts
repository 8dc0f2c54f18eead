import { useEffect, type RefObject } from 'react';

/**
 * Closes a popover menu on a mouse press outside `inside`, on Escape and,
 * when asked, on a window resize.
 */
export function usePopoverClose(
  open: boolean,
  close: () => void,
  inside: Array<RefObject<HTMLElement | null>>,
  { onResize = false }: { onResize?: boolean } = {},
): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (inside.some((r) => r.current?.contains(t))) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    if (onResize) window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      if (onResize) window.removeEventListener('resize', close);
    };
    // `inside` holds refs, which are stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, close, onResize]);
}

export const MENU_PANEL =
  'z-[55] w-72 rounded-2xl border border-line bg-surface p-1.5 shadow-[0_16px_40px_-16px_rgba(17,17,19,0.35)]';
export const MENU_ITEM =
  'flex w-full items-start gap-3 rounded-xl px-2.5 py-2 text-left text-sm text-ink transition hover:bg-surface-sunken focus:bg-surface-sunken focus:outline-none';
