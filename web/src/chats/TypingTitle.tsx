import { useEffect, useState } from 'react';
import { chatsStore } from './chatsStore';

export const TYPE_CHAR_MS = 42;

function reducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function TypingTitle({ chatId, title }: { chatId: string; title: string }) {
  const [typing] = useState(() => chatsStore.autoTitledChats.has(chatId) && !reducedMotion());
  const [shown, setShown] = useState(typing ? 0 : title.length);

  useEffect(() => {
    if (!typing) {
      chatsStore.autoTitledChats.remove(chatId);
      return;
    }
    const id = setInterval(() => {
      setShown((n) => {
        if (n + 1 >= title.length) {
          clearInterval(id);
          chatsStore.autoTitledChats.remove(chatId);
        }
        return Math.min(title.length, n + 1);
      });
    }, TYPE_CHAR_MS);
    return () => clearInterval(id);
  }, [typing, chatId, title]);

  const done = !typing || shown >= title.length;
  return (
    <span className="truncate">
      {done ? title : title.slice(0, shown)}
      {!done && <span className="typing-caret ml-px inline-block h-[1em] w-px translate-y-[2px] bg-ink" aria-hidden />}
    </span>
  );
}
