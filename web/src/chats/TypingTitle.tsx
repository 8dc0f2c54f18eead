import { useEffect, useState } from 'react';
import { chatsStore } from './chatsStore';
import { prefersReducedMotion } from '../components/motion';

export const TYPE_CHAR_MS = 42;

interface Run {
  title: string;
  typing: boolean;
  shown: number;
}

function startRun(chatId: string, title: string): Run {
  const typing = chatsStore.autoTitledChats.has(chatId) && !prefersReducedMotion();
  return { title, typing, shown: typing ? 0 : title.length };
}

/**
 * A chat's title in the sidebar. A title the service has just chosen types
 * itself in, whether the row is new or the chat was listed before.
 */
export function TypingTitle({ chatId, title }: { chatId: string; title: string }) {
  const [run, setRun] = useState(() => startRun(chatId, title));
  // Each new title decides afresh whether it types in.
  if (run.title !== title) setRun(startRun(chatId, title));

  const { typing } = run;
  const runTitle = run.title;
  useEffect(() => {
    if (!typing) {
      chatsStore.autoTitledChats.remove(chatId);
      return;
    }
    const id = setInterval(() => {
      setRun((r) => {
        if (r.title !== runTitle) return r;
        const shown = Math.min(r.title.length, r.shown + 1);
        if (shown >= r.title.length) {
          clearInterval(id);
          chatsStore.autoTitledChats.remove(chatId);
        }
        return { ...r, shown };
      });
    }, TYPE_CHAR_MS);
    return () => clearInterval(id);
  }, [typing, runTitle, chatId]);

  const done = !run.typing || run.shown >= run.title.length;
  return (
    <span className="truncate">
      {done ? run.title : run.title.slice(0, run.shown)}
      {!done && <span className="typing-caret ml-px inline-block h-[1em] w-px translate-y-[2px] bg-ink" aria-hidden />}
    </span>
  );
}
