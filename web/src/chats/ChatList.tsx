import { useCallback, useMemo, useState, type FocusEvent } from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { ChatRow } from './ChatRow';
import type { ChatEntry } from './types';

/** A row's height before it is measured (h-9), and the gap between rows (gap-0.5). */
const ROW_HEIGHT = 36;
const ROW_GAP = 2;
/** Rows drawn beyond each edge of the view, so keyboard focus always has a next row to go to. */
const OVERSCAN = 8;

function chatIdOf(target: EventTarget | null): string | null {
  return target instanceof Element ? (target.closest<HTMLElement>('li[data-chat-id]')?.dataset.chatId ?? null) : null;
}

/**
 * The sidebar's chats. Only the rows in view (and a few either side) are drawn, so a list of
 * thousands costs a navigation what a short one does; the list keeps its full height, so the
 * scroll bar and scrolling are as with every row drawn. The row holding the keyboard focus (a
 * rename under way, the options button) stays drawn while scrolled out of view.
 */
export function ChatList({
  chats,
  activeChatId,
  scrollElement,
  onNavigate,
  onDeleted,
  errors,
  onError,
}: {
  chats: ChatEntry[];
  activeChatId: string | null;
  /** The element that scrolls the list, once it is there. */
  scrollElement: HTMLElement | null;
  onNavigate?: () => void;
  onDeleted?: () => void;
  errors: Record<string, string | null>;
  onError: (chatId: string, text: string | null) => void;
}) {
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const focusedIndex = useMemo(
    () => (focusedId === null ? -1 : chats.findIndex((c) => c.id === focusedId)),
    [chats, focusedId],
  );
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focusedIndex < 0 || indexes.includes(focusedIndex)) return indexes;
      // In place, so the order of the drawn rows (and of Tab) stays the list's.
      return [...indexes, focusedIndex].sort((a, b) => a - b);
    },
    [focusedIndex],
  );
  const getItemKey = useCallback((index: number) => chats[index]?.id ?? index, [chats]);
  // The page is not built by the React Compiler; the rows get only numbers and the list's own
  // `measureElement`, which stays the same for the list's life.
  // eslint-disable-next-line react-hooks/incompatible-library
  const list = useVirtualizer({
    count: chats.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => ROW_HEIGHT,
    gap: ROW_GAP,
    overscan: OVERSCAN,
    getItemKey,
    rangeExtractor,
  });

  const onFocus = (e: FocusEvent) => setFocusedId(chatIdOf(e.target));
  const onBlur = (e: FocusEvent<HTMLUListElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedId(null);
  };

  return (
    <ul aria-label="Chats" className="relative" style={{ height: list.getTotalSize() }} onFocus={onFocus} onBlur={onBlur}>
      {list.getVirtualItems().map((row) => {
        const c = chats[row.index];
        return (
          <ChatRow
            key={c.id}
            chat={c}
            index={row.index}
            count={chats.length}
            top={row.start}
            measure={list.measureElement}
            active={c.id === activeChatId}
            onNavigate={onNavigate}
            onDeleted={onDeleted}
            error={errors[c.id] ?? null}
            onError={onError}
          />
        );
      })}
    </ul>
  );
}
