import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useDockedPanel, DOCK_WIDTHS, type DockSize } from './DockedPanel';
import { useWideScreen } from './useWideScreen';
import { IconButton } from './IconButton';
import { focusInto, lockScroll, modalOpen, wrapTab, useOverlayPresence } from './overlay';

export interface SidePanelProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  description?: ReactNode;
  size?: DockSize;
  footer?: ReactNode;
  headerActions?: ReactNode;
  bodyId?: string;
  children?: ReactNode;
}

export const PANEL_EXIT_MS = 320;

export function SidePanel({
  open,
  onClose,
  title,
  description,
  size = 'md',
  footer,
  headerActions,
  bodyId,
  children,
}: SidePanelProps) {
  const id = useId();
  const titleId = useId();
  const dock = useDockedPanel();
  const wide = useWideScreen();
  const docking = Boolean(dock.el) && wide;
  const { mounted, visible } = useOverlayPresence(open, PANEL_EXIT_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useLayoutEffect(() => {
    closeRef.current = onClose;
  });
  const claimed = useRef(false);

  // Claim the dock while open and docking; always release when going away. The claim waits for
  // the frame that shows the panel's first drawing: the screen beside the dock is then laid out
  // for its new width in a task of its own rather than in the one that built the panel.
  const { claim, release } = dock;
  useEffect(() => {
    if (open && docking) {
      if (claimed.current) {
        claim({ id, size });
        return;
      }
      let timer = 0;
      const frame = requestAnimationFrame(() => {
        timer = window.setTimeout(() => {
          claimed.current = true;
          claim({ id, size });
        }, 0);
      });
      return () => {
        cancelAnimationFrame(frame);
        window.clearTimeout(timer);
      };
    }
    if (claimed.current) {
      claimed.current = false;
      release(id);
    }
  }, [open, docking, id, size, claim, release]);
  useEffect(() => () => release(id), [id, release]);

  // Another panel took the dock: this one closes. `claimed` changes only together with a claim
  // or release, whose new dock state draws this panel again, so reading it here is never stale.
  // eslint-disable-next-line react-hooks/refs
  const lostDock = open && docking && claimed.current && dock.active !== null && dock.active.id !== id;
  useEffect(() => {
    if (lostDock) closeRef.current();
  }, [lostDock]);

  // Overlay: scroll lock and focus; docked: Escape unless a modal is open.
  useEffect(() => {
    if (!open || !mounted) return;
    const unlock = docking ? () => undefined : lockScroll();
    if (panelRef.current) focusInto(panelRef.current);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || modalOpen()) return;
      e.preventDefault();
      closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      unlock();
    };
  }, [open, mounted, docking]);

  if (!mounted || lostDock) return null;

  const shown = visible && open;
  const body = (
    <div
      ref={panelRef}
      role={docking ? 'region' : 'dialog'}
      aria-modal={docking ? undefined : true}
      aria-labelledby={title ? titleId : undefined}
      tabIndex={-1}
      onKeyDown={(e) => {
        if (!docking && panelRef.current) wrapTab(e, panelRef.current);
      }}
      className="flex h-full min-h-0 flex-col bg-surface pb-[var(--update-banner-room,0px)] outline-none"
    >
      {/* At least 64 px; a title longer than its room wraps rather than being cut. */}
      <div className="flex min-h-16 shrink-0 items-center gap-3 border-b border-line px-5 py-2.5">
        <div className="min-w-0 flex-1">
          {title && (
            <h2 id={titleId} className="break-words text-[15px] font-semibold leading-snug text-ink">
              {title}
            </h2>
          )}
          {/* A long description wraps: the header grows rather than cutting it off. */}
          {description && <p className="text-xs text-pretty text-muted">{description}</p>}
        </div>
        {headerActions}
        <IconButton label="Close" icon={X} variant="close" onClick={onClose} />
      </div>
      <div id={bodyId} className="relative min-h-0 flex-1 overflow-y-auto">
        {children}
      </div>
      {footer && <div className="shrink-0 border-t border-line">{footer}</div>}
    </div>
  );

  if (docking && dock.el) {
    return createPortal(
      <div
        className={`h-full border-l border-line transition duration-300 ease-out ${
          shown ? 'translate-x-0 opacity-100' : 'translate-x-6 opacity-0'
        }`}
        style={{ width: DOCK_WIDTHS[size] }}
      >
        {body}
      </div>,
      dock.el,
    );
  }

  return createPortal(
    <div className="fixed inset-0 z-50">
      <div
        aria-hidden
        onMouseDown={onClose}
        className={`absolute inset-0 bg-ink/25 transition-opacity duration-300 ${shown ? 'opacity-100' : 'opacity-0'}`}
      />
      <div
        className={`absolute inset-x-0 bottom-0 max-h-[88vh] overflow-hidden rounded-t-2xl shadow-2xl transition duration-300 ease-out sm:inset-y-0 sm:left-auto sm:right-0 sm:max-h-none sm:rounded-none ${
          size === 'lg' ? 'sm:w-[min(780px,92vw)]' : 'sm:w-[480px]'
        } ${shown ? 'translate-y-0 sm:translate-x-0' : 'translate-y-full sm:translate-y-0 sm:translate-x-full'}`}
      >
        {body}
      </div>
    </div>,
    document.body,
  );
}

export function FormSection({
  title,
  aside,
  hint,
  children,
}: {
  title: ReactNode;
  aside?: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="flex flex-col gap-2 px-5 py-4">
      <div className="flex items-baseline justify-between gap-3">
        <h3 className="text-[13px] font-semibold text-ink">{title}</h3>
        {aside && <span className="text-xs text-muted">{aside}</span>}
      </div>
      {children}
      {hint && <p className="text-xs text-muted">{hint}</p>}
    </section>
  );
}

export function PanelFooter({ children }: { children?: ReactNode }) {
  return (
    <div className="sticky bottom-0 flex items-center justify-end gap-2 border-t border-line bg-surface/95 px-5 py-3 backdrop-blur">
      {children}
    </div>
  );
}

export function Skeleton({ className = 'h-4 w-full' }: { className?: string }) {
  return <div aria-hidden className={`animate-pulse rounded-md bg-surface-sunken ${className}`} />;
}
