import { useEffect, useState } from 'react';

export const TYPE_TEXT_MS = 16;

function reducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** Characters shown per tick: long texts type in about as fast as short ones. */
export function charsPerTick(length: number): number {
  return Math.max(2, Math.ceil(length / 120));
}

/** A message text that types itself in when `animate` is set; line breaks stay. */
export function TypedText({ text, animate, className = '' }: { text: string; animate: boolean; className?: string }) {
  const [typing] = useState(() => animate && !reducedMotion());
  const [shown, setShown] = useState(typing ? 0 : text.length);

  useEffect(() => {
    if (!typing) return;
    const step = charsPerTick(text.length);
    const id = setInterval(() => {
      setShown((n) => {
        const next = Math.min(text.length, n + step);
        if (next >= text.length) clearInterval(id);
        return next;
      });
    }, TYPE_TEXT_MS);
    return () => clearInterval(id);
  }, [typing, text]);

  return <div className={`whitespace-pre-wrap ${className}`}>{typing ? text.slice(0, shown) : text}</div>;
}
