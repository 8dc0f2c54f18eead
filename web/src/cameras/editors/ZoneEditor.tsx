import { useRef, useState, type ReactNode } from 'react';
import type { Zone } from '../types';
import { clamp01, zoneFromCorners } from '../rules';

/** A zone outlined over a picture, the rest darkened. */
export function ZoneShade({ zone, strong = true }: { zone: Zone; strong?: boolean }) {
  const pct = (v: number) => `${v * 100}%`;
  return (
    <div
      aria-hidden
      className={`pointer-events-none absolute rounded-sm border-2 border-white ${
        strong ? 'shadow-[0_0_0_9999px_rgba(0,0,0,0.45)]' : 'shadow-[0_0_0_9999px_rgba(0,0,0,0.2)]'
      }`}
      style={{ left: pct(zone.x), top: pct(zone.y), width: pct(zone.w), height: pct(zone.h) }}
    />
  );
}

export function ZoneEditor({
  zone,
  onChange,
  hint,
  children,
}: {
  zone: Zone | null;
  onChange: (zone: Zone | null) => void;
  hint: string;
  children?: ReactNode;
}) {
  const surface = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<{ a: { x: number; y: number }; b: { x: number; y: number } } | null>(null);

  const at = (e: React.PointerEvent) => {
    const r = surface.current!.getBoundingClientRect();
    return {
      x: clamp01(r.width ? (e.clientX - r.left) / r.width : 0),
      y: clamp01(r.height ? (e.clientY - r.top) / r.height : 0),
    };
  };

  const drawing = drag
    ? {
        x: Math.min(drag.a.x, drag.b.x),
        y: Math.min(drag.a.y, drag.b.y),
        w: Math.abs(drag.b.x - drag.a.x),
        h: Math.abs(drag.b.y - drag.a.y),
      }
    : null;
  const shown = drawing ?? zone;

  return (
    <div className="flex flex-col gap-2">
      <div
        ref={surface}
        data-testid="zone-surface"
        className="relative aspect-video w-full cursor-crosshair touch-none select-none overflow-hidden rounded-xl bg-black [&_img]:size-full [&_img]:object-cover [&_video]:size-full [&_video]:object-cover"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          const p = at(e);
          setDrag({ a: p, b: p });
        }}
        onPointerMove={(e) => {
          if (drag) setDrag({ ...drag, b: at(e) });
        }}
        onPointerUp={(e) => {
          if (!drag) return;
          const next = zoneFromCorners(drag.a, at(e));
          setDrag(null);
          if (next) onChange(next);
        }}
        onPointerCancel={() => setDrag(null)}
      >
        {children}
        {shown && <ZoneShade zone={shown} />}
      </div>
      <div className="flex items-center justify-between gap-3 text-sm text-muted">
        <span>{zone ? hint : `${hint}, or keep the whole view.`}</span>
        {zone && (
          <button
            type="button"
            className="shrink-0 font-medium text-ink underline-offset-2 hover:underline"
            onClick={() => onChange(null)}
          >
            Use whole view
          </button>
        )}
      </div>
    </div>
  );
}
