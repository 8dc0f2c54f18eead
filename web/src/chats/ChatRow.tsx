import { memo, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { AlertTriangle, MessageSquare, MoreHorizontal, Pencil, Trash2 } from 'lucide-react';
import { Link } from '../session/Link';
import { chatHref } from '../session/router';
import { chatsStore } from './chatsStore';
import { MAX_TITLE_LENGTH, renameTarget } from './titles';
import type { ChatEntry } from './types';
import { IconButton } from '../components/IconButton';
import { Spinner } from '../components/Spinner';
import { useDialogs } from '../components/DialogProvider';
import { TypingTitle } from './TypingTitle';

/**
 * One chat of the sidebar's list, placed at `top` in the list (which draws only
 * the rows in view). Memoised: a navigation changes the props of at most two
 * rows (the one left and the one opened), so the list's other rows are not
 * drawn again; the list passes callbacks that stay the same.
 */
export const ChatRow = memo(function ChatRow({
  chat,
  index,
  count,
  top,
  measure,
  active,
  onNavigate,
  onDeleted,
  error,
  onError,
}: {
  chat: ChatEntry;
  /** The row's place in the list, counted from 0, and the list's length. */
  index: number;
  count: number;
  /** Pixels from the top of the list. */
  top: number;
  /** Told the row's element, so the list learns its height (an error line adds to it). */
  measure: (element: HTMLLIElement | null) => void;
  active: boolean;
  onNavigate?: () => void;
  onDeleted?: () => void;
  /** The row's error line; held by the list, so it outlives a row removed and put back. */
  error: string | null;
  onError: (chatId: string, text: string | null) => void;
}) {
  const setError = (text: string | null) => onError(chat.id, text);
  const dialogs = useDialogs();
  const [menu, setMenu] = useState<{ left: number; top: number } | null>(null);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(chat.title);
  const optionsRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const committing = useRef(false);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menuRef.current?.contains(t) || optionsRef.current?.contains(t)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
        optionsRef.current?.focus();
      }
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
    };
  }, [menu]);

  useEffect(() => {
    if (editing) {
      inputRef.current?.focus();
      inputRef.current?.select();
    }
  }, [editing]);

  const openMenu = () => {
    setError(null);
    if (menu) return setMenu(null);
    const r = optionsRef.current?.getBoundingClientRect();
    if (r) setMenu({ left: r.right + 8, top: r.top });
  };

  const commit = async () => {
    if (committing.current) return;
    committing.current = true;
    setEditing(false);
    const next = renameTarget(draft, chat.title);
    if (next) {
      const ok = await chatsStore.rename(chat.id, next);
      if (!ok) setError("Couldn't rename. Try again.");
    }
    committing.current = false;
  };

  const remove = async () => {
    setMenu(null);
    const yes = await dialogs.confirm({
      title: 'Delete this chat?',
      description: "The chat and its videos will be removed for good. This can't be undone.",
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes) return;
    if (active) onDeleted?.();
    const ok = await chatsStore.remove(chat.id);
    if (!ok) setError("Couldn't delete. Try again.");
  };

  const icon =
    chat.status === 'indexing' ? (
      <Spinner className="size-4 shrink-0 text-muted" label="Indexing" />
    ) : chat.status === 'failed' ? (
      <AlertTriangle className="size-4 shrink-0 text-accent" aria-label="Indexing failed" role="img" />
    ) : (
      <MessageSquare className="size-4 shrink-0 text-muted" aria-hidden />
    );

  return (
    <li
      ref={measure}
      className="group absolute inset-x-0 top-0"
      style={{ transform: `translateY(${top}px)` }}
      data-chat-id={chat.id}
      data-index={index}
      aria-posinset={index + 1}
      aria-setsize={count}
    >
      {editing ? (
        <div className="flex h-9 items-center gap-2.5 rounded-lg bg-surface px-2.5 ring-2 ring-accent/30">
          {icon}
          <input
            ref={inputRef}
            aria-label="Chat title"
            maxLength={MAX_TITLE_LENGTH}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={() => void commit()}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void commit();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                committing.current = true;
                setDraft(chat.title);
                setEditing(false);
                queueMicrotask(() => {
                  committing.current = false;
                });
              }
            }}
            className="min-w-0 flex-1 bg-transparent text-sm text-ink outline-none"
          />
        </div>
      ) : (
        <Link
          href={chatHref(chat.id)}
          aria-current={active ? 'page' : undefined}
          onClick={() => onNavigate?.()}
          className={`flex h-9 items-center gap-2.5 rounded-lg pl-2.5 pr-9 text-sm transition ${
            active ? 'bg-surface font-medium text-ink shadow-[0_1px_2px_rgba(17,17,19,0.06)]' : 'text-ink/80 hover:bg-surface-sunken'
          }`}
        >
          {icon}
          <TypingTitle chatId={chat.id} title={chat.title} />
        </Link>
      )}
      {!editing && (
        <IconButton
          ref={optionsRef}
          label={`Options for ${chat.title}`}
          icon={MoreHorizontal}
          variant="row"
          aria-haspopup="menu"
          aria-expanded={Boolean(menu)}
          onClick={openMenu}
          className={`absolute right-1 top-1/2 -translate-y-1/2 ${
            menu || active ? 'opacity-100' : 'opacity-0 focus:opacity-100 group-hover:opacity-100'
          }`}
        />
      )}
      {error && (
        <p role="alert" className="px-2.5 pb-1 pt-0.5 text-xs text-accent">
          {error}
        </p>
      )}
      {menu &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            style={{ left: menu.left, top: menu.top }}
            className="fixed z-[55] w-40 rounded-xl border border-line bg-surface p-1 shadow-[0_12px_32px_-12px_rgba(17,17,19,0.3)]"
          >
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(null);
                setDraft(chat.title);
                setEditing(true);
              }}
              className="flex h-8 w-full items-center gap-2 rounded-lg px-2.5 text-sm text-ink hover:bg-surface-sunken"
            >
              <Pencil className="size-3.5 text-muted" aria-hidden /> Rename
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => void remove()}
              className="flex h-8 w-full items-center gap-2 rounded-lg px-2.5 text-sm text-accent hover:bg-accent/[0.07]"
            >
              <Trash2 className="size-3.5" aria-hidden /> Delete
            </button>
          </div>,
          document.body,
        )}
    </li>
  );
});
