import { useEffect, useState } from 'react';
import { prefersReducedMotion } from '../components/motion';

export const TYPE_TEXT_MS = 16;

/** Characters shown per tick: long texts type in about as fast as short ones. */
export function charsPerTick(length: number): number {
  return Math.max(2, Math.ceil(length / 120));
}

/** A message text that types itself in when `animate` is set; line breaks stay. */
export function TypedText({ text, animate, className = '' }: { text: string; animate: boolean; className?: string }) {
  const [typing] = useState(() => animate && !prefersReducedMotion());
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
