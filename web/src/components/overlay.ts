import { useCallback, useLayoutEffect, useRef, useState } from 'react';
// Shared plumbing of the page's overlays: the modal stack, scroll locking,
// focus moves and Tab wrapping.

export interface StackEntry {
  el: () => HTMLElement | null;
  dismissible: () => boolean;
  close: () => void;
}

const modalStack: StackEntry[] = [];

export function pushModal(entry: StackEntry): () => void {
  modalStack.push(entry);
  return () => {
    const i = modalStack.indexOf(entry);
    if (i >= 0) modalStack.splice(i, 1);
  };
}

export function modalOpen(): boolean {
  return modalStack.length > 0;
}

if (typeof document !== 'undefined') {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    const top = modalStack[modalStack.length - 1];
    if (!top) return;
    const el = top.el();
    if (el && el.contains(document.activeElement)) return; // the dialog handles it
    if (!top.dismissible()) return;
    e.preventDefault();
    top.close();
  });
}

let scrollLocks = 0;
let savedOverflow = '';

export function lockScroll(): () => void {
  if (scrollLocks === 0) {
    savedOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
  }
  scrollLocks += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    scrollLocks -= 1;
    if (scrollLocks === 0) document.body.style.overflow = savedOverflow;
  };
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hasAttribute('inert'));
}

export function focusInto(root: HTMLElement): void {
  if (root.contains(document.activeElement)) return;
  const target = root.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(root)[0] ?? root;
  target.focus({ preventScroll: true });
}

/** Keeps Tab and Shift+Tab inside `root`. */
export function wrapTab(e: KeyboardEvent | React.KeyboardEvent, root: HTMLElement): void {
  if (e.key !== 'Tab') return;
  const items = focusables(root);
  if (items.length === 0) {
    e.preventDefault();
    root.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || active === root)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/** Runs `fn` after two animation frames; answers a cancel function. */
export function afterTwoFrames(fn: () => void): () => void {
  let id2 = 0;
  const id1 = requestAnimationFrame(() => {
    id2 = requestAnimationFrame(fn);
  });
  return () => {
    cancelAnimationFrame(id1);
    cancelAnimationFrame(id2);
  };
}

/**
 * Enter and exit of an overlay: `mounted` while open or leaving, `visible` two frames after
 * opening (so the entry transition runs) until closing. On the way out, after `exitMs`, the
 * focus goes back to where it was when the overlay opened.
 */
export function useOverlayPresence(open: boolean, exitMs: number) {
  const [mounted, setMounted] = useState(open);
  const [visible, setVisible] = useState(false);
  const returnFocus = useRef<HTMLElement | null>(null);

  useLayoutEffect(() => {
    if (open) {
      if (!mounted) {
        returnFocus.current = document.activeElement as HTMLElement | null;
        // Mounted from a layout effect, so the overlay is drawn before the next paint; the
        // element to give the focus back to is read here, before the overlay takes it.
        // eslint-disable-next-line react-hooks/set-state-in-effect
        setMounted(true);
      }
      return afterTwoFrames(() => setVisible(true));
    }
    if (!mounted) return;
    setVisible(false);
    const t = setTimeout(() => {
      setMounted(false);
      const back = returnFocus.current;
      returnFocus.current = null;
      if (back && document.contains(back)) back.focus({ preventScroll: true });
    }, exitMs);
    return () => clearTimeout(t);
  }, [open, mounted, exitMs]);

  /**
   * Remembers the focused element for the way out, unless one is remembered already or the
   * focus is inside `overlay`.
   */
  const rememberFocus = useCallback((overlay: HTMLElement | null) => {
    if (returnFocus.current !== null) return;
    const active = document.activeElement as HTMLElement | null;
    if (!overlay?.contains(active)) returnFocus.current = active;
  }, []);

  return { mounted, visible, rememberFocus };
}
