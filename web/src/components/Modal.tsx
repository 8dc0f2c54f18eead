import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { IconButton } from './IconButton';
import { focusInto, lockScroll, pushModal, wrapTab, useOverlayPresence } from './overlay';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  description?: ReactNode;
  size?: 'sm' | 'md' | 'lg';
  hideClose?: boolean;
  dismissible?: boolean;
  flush?: boolean;
  /** For this long after it shows, a press on the backdrop does not close it (ms). */
  armAfterMs?: number;
  children?: ReactNode;
}

const WIDTHS = { sm: 'max-w-[400px]', md: 'max-w-[520px]', lg: 'max-w-[720px]' };
export const MODAL_EXIT_MS = 180;

export function Modal({
  open,
  onClose,
  title,
  description,
  size = 'sm',
  hideClose = false,
  dismissible = true,
  flush = false,
  armAfterMs = 0,
  children,
}: ModalProps) {
  const { mounted, visible, rememberFocus } = useOverlayPresence(open, MODAL_EXIT_MS);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descId = useId();
  const latest = useRef({ onClose, dismissible });
  const shownAt = useRef(0);
  useLayoutEffect(() => {
    latest.current = { onClose, dismissible };
  });

  // Remember the focus when mounted open from the start.
  useLayoutEffect(() => {
    if (open && mounted) rememberFocus(dialogRef.current);
  }, [open, mounted, rememberFocus]);
  useLayoutEffect(() => {
    if (open && mounted) shownAt.current = performance.now();
  }, [open, mounted]);

  // While shown: stack membership, scroll lock, focus.
  useEffect(() => {
    if (!open || !mounted) return;
    const unlock = lockScroll();
    const pop = pushModal({
      el: () => dialogRef.current,
      dismissible: () => latest.current.dismissible,
      close: () => latest.current.onClose(),
    });
    if (dialogRef.current) focusInto(dialogRef.current);
    return () => {
      pop();
      unlock();
    };
  }, [open, mounted]);

  if (!mounted) return null;

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      if (dismissible) onClose();
      return;
    }
    if (dialogRef.current) wrapTab(e, dialogRef.current);
  };

  return createPortal(
    <div className="fixed inset-0 z-[60] flex items-center justify-center p-4">
      <div
        aria-hidden
        data-testid="modal-backdrop"
        onMouseDown={() => {
          // A press still on its way when the dialog showed (someone clicking at a window that
          // did not answer) is not an answer to it.
          if (armAfterMs > 0 && performance.now() - shownAt.current < armAfterMs) return;
          if (dismissible) onClose();
        }}
        className={`absolute inset-0 bg-ink/30 backdrop-blur-[2px] transition-opacity duration-200 ${
          visible && open ? 'opacity-100' : 'opacity-0'
        }`}
      />
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        aria-describedby={description ? descId : undefined}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={`relative w-full ${WIDTHS[size]} rounded-2xl border border-line bg-surface shadow-[0_24px_60px_-20px_rgba(17,17,19,0.35)] outline-none transition duration-200 ease-out ${
          visible && open ? 'scale-100 opacity-100' : 'scale-[0.97] opacity-0'
        } ${flush ? 'flex h-[min(680px,calc(100vh-2rem))] flex-col overflow-hidden' : 'max-h-[calc(100vh-2rem)] overflow-y-auto'}`}
      >
        {(title || description) && (
          <div className={`px-6 pt-6 ${flush ? 'pb-4' : ''} ${hideClose ? '' : 'pr-14'}`}>
            {title && (
              <h2 id={titleId} className="text-[17px] font-semibold tracking-tight text-ink">
                {title}
              </h2>
            )}
            {description && (
              <p id={descId} className="mt-1.5 text-sm leading-relaxed text-muted">
                {description}
              </p>
            )}
          </div>
        )}
        <div className={flush ? 'min-h-0 flex-1' : 'px-6 pb-6 pt-5'}>{children}</div>
        {!hideClose && (
          <IconButton label="Close" icon={X} variant="close" onClick={onClose} className="absolute right-3.5 top-3.5" />
        )}
      </div>
    </div>,
    document.body,
  );
}
