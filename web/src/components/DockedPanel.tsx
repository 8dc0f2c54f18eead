import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

export type DockSize = 'md' | 'lg';
export const DOCK_WIDTHS: Record<DockSize, string> = { md: '460px', lg: 'min(46vw, 760px)' };

export interface DockedPanelValue {
  el: HTMLElement | null;
  active: { id: string; size: DockSize } | null;
  claim: (panel: { id: string; size: DockSize }) => void;
  release: (id: string) => void;
  setEl: (el: HTMLElement | null) => void;
}

const DockedPanelContext = createContext<DockedPanelValue | null>(null);

export function useDockedPanel(): DockedPanelValue {
  const ctx = useContext(DockedPanelContext);
  if (!ctx) throw new Error('useDockedPanel must be used inside <DockedPanelProvider>');
  return ctx;
}

export function DockedPanelProvider({ children }: { children: ReactNode }) {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const [active, setActive] = useState<{ id: string; size: DockSize } | null>(null);
  const claim = useCallback((panel: { id: string; size: DockSize }) => {
    setActive((prev) => (prev && prev.id === panel.id && prev.size === panel.size ? prev : panel));
  }, []);
  const release = useCallback((id: string) => {
    setActive((prev) => (prev && prev.id === id ? null : prev));
  }, []);
  const value = useMemo(() => ({ el, active, claim, release, setEl }), [el, active, claim, release]);
  return <DockedPanelContext.Provider value={value}>{children}</DockedPanelContext.Provider>;
}
