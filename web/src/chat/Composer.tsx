import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import {
  ArrowUp,
  Camera,
  FileText,
  Film,
  HelpCircle,
  Paperclip,
  Search,
  SlidersHorizontal,
  Sparkles,
  Wand2,
  X,
  type LucideIcon,
} from 'lucide-react';
import type { PickedFile } from '../bridge/types';
import { useEditor } from '../uploads/EditorChrome';
import { probeVideo } from '../uploads/probe';
import { UploadTile } from '../components/UploadTile';
import { IconButton } from '../components/IconButton';
import { Spinner } from '../components/Spinner';
import { INTENT_LABELS, type Intent } from '../asking/intents';
import { loadCameraChoices, type CameraChoice } from '../slots/slots';
import { sendsOnEnter } from './keys';
import { MENU_ITEM, MENU_PANEL, usePopoverClose } from './popover';

export interface ComposerInput {
  text: string;
  file: PickedFile | null;
  camera: { id: string; name: string } | null;
}

export interface ComposerChip {
  label: string;
  icon?: ReactNode;
  onRemove: () => void;
  extra?: ReactNode;
}

export const MAX_TEXT_HEIGHT = 200;
export const LARGE_NOTE = 'Videos up to 2 GB each. Your free indexed minutes are used first.';

/** The tile of an attached file, with its thumbnail once probed. */
function AttachedFile({ file, onRemove }: { file: PickedFile; onRemove: () => void }) {
  const [thumb, setThumb] = useState<{ id: string; url: string | null } | null>(null);
  useEffect(() => {
    let alive = true;
    probeVideo(file).then((p) => {
      if (alive) setThumb({ id: file.id, url: p.thumbnail });
    });
    return () => {
      alive = false;
    };
  }, [file]);
  return (
    <UploadTile
      name={file.name}
      thumbnail={thumb?.id === file.id ? thumb.url : null}
      onRemove={onRemove}
      removeLabel="Remove attached video"
      alwaysShowRemove
    />
  );
}

function CameraChip({ name, onRemove }: { name: string; onRemove: () => void }) {
  return (
    <span className="inline-flex h-8 items-center gap-1.5 rounded-full border border-line-strong bg-surface-muted pl-3 pr-1 text-xs font-medium text-ink">
      <Camera className="size-3.5 text-muted" aria-hidden />
      Camera: {name}
      <IconButton label="Remove attached camera" icon={X} variant="row" iconClassName="size-3" onClick={onRemove} className="size-6 rounded-full" />
    </span>
  );
}

export function AttachMenu({ large = false }: { large?: boolean }) {
  const editor = useEditor();
  const [open, setOpen] = useState(false);
  const [cameras, setCameras] = useState<CameraChoice[] | 'loading' | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // Counts the camera lists asked for: a list that arrives after the menu closed (or after a
  // newer ask) belongs to no open menu and is dropped.
  const cameraAsk = useRef(0);
  const close = useCallback(() => {
    cameraAsk.current += 1;
    setOpen(false);
    setCameras(null);
  }, []);
  usePopoverClose(open, close, [button, menu]);

  const showCameras = () => {
    const ask = ++cameraAsk.current;
    setCameras('loading');
    loadCameraChoices().then(
      (list) => {
        if (ask === cameraAsk.current) setCameras(list);
      },
      () => {
        if (ask === cameraAsk.current) setCameras([]);
      },
    );
  };

  return (
    <div className="relative">
      <button
        ref={button}
        type="button"
        aria-label="Attach a video or a camera"
        title="Attach"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
        className={`flex items-center justify-center gap-1.5 rounded-full text-ink/75 transition hover:bg-surface-sunken hover:text-ink ${
          large ? 'h-9 border border-line-strong px-3 text-sm font-medium' : 'size-9'
        }`}
      >
        <Paperclip className="size-4" aria-hidden />
        {large && <span>Attach</span>}
      </button>
      {open && (
        <div ref={menu} role="menu" className={`absolute bottom-full left-0 mb-2 ${MENU_PANEL}`}>
          {cameras === null ? (
            <>
              <button
                type="button"
                role="menuitem"
                className={MENU_ITEM}
                onClick={() => {
                  close();
                  editor.setPendingCamera(null);
                  editor.openFilePicker();
                }}
              >
                <Film className="mt-0.5 size-4 text-muted" aria-hidden />
                <span className="flex flex-col">
                  <span className="font-medium">A video</span>
                  <span className="text-xs text-muted">Upload footage from this computer</span>
                </span>
              </button>
              <button type="button" role="menuitem" className={MENU_ITEM} onClick={showCameras}>
                <Camera className="mt-0.5 size-4 text-muted" aria-hidden />
                <span className="flex flex-col">
                  <span className="font-medium">A camera</span>
                  <span className="text-xs text-muted">Ask about what a camera has seen</span>
                </span>
              </button>
            </>
          ) : cameras === 'loading' ? (
            <p className="flex items-center gap-2 px-2.5 py-2 text-sm text-muted" role="status">
              <Spinner className="size-3.5" /> Loading cameras…
            </p>
          ) : cameras.length === 0 ? (
            <p className="px-2.5 py-2 text-sm leading-snug text-muted">
              No cameras yet. Add one under Cameras, then ask about it here.
            </p>
          ) : (
            <div className="max-h-64 overflow-y-auto">
              {cameras.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  role="menuitem"
                  className={MENU_ITEM}
                  onClick={() => {
                    close();
                    editor.setPendingFile(null);
                    editor.setPendingCamera({ id: c.id, name: c.name });
                  }}
                >
                  <Camera className="mt-0.5 size-4 text-muted" aria-hidden />
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate font-medium">{c.name}</span>
                    <span className="truncate text-xs text-muted">{c.workflowLabel}</span>
                  </span>
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export const INTENT_MENU: Array<{ intent: Intent; hint: string; icon: LucideIcon }> = [
  { intent: 'search', hint: 'Locate a moment in the footage', icon: Search },
  { intent: 'question', hint: "Get an answer with the clips it's based on", icon: HelpCircle },
  { intent: 'summary', hint: 'A short description of the video', icon: Sparkles },
  { intent: 'report', hint: 'Safety, incident or end-of-shift', icon: FileText },
];

export const MENU_EDGE_PX = 8;

export function ToolsMenu({
  disabled,
  filterCount,
  onPick,
  onFilters,
}: {
  disabled?: boolean;
  filterCount: number;
  onPick: (intent: Intent) => void;
  onFilters: () => void;
}) {
  const [at, setAt] = useState<{ left: number; bottom: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setAt(null), []);
  usePopoverClose(at !== null, close, [button, menu], { onResize: true });

  // Keep the menu inside the window once its width is known.
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el || !at) return;
    const right = at.left + el.offsetWidth;
    const max = window.innerWidth - MENU_EDGE_PX;
    if (right > max) el.style.left = `${Math.max(MENU_EDGE_PX, max - el.offsetWidth)}px`;
  }, [at]);

  const toggle = () => {
    if (at) return close();
    const r = button.current?.getBoundingClientRect();
    if (!r) return;
    setAt({ left: Math.max(MENU_EDGE_PX, r.left), bottom: window.innerHeight - r.top + MENU_EDGE_PX });
  };
  const pick = (fn: () => void) => () => {
    close();
    fn();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label="Tools"
        title="Tools"
        aria-haspopup="menu"
        aria-expanded={at !== null}
        disabled={disabled}
        onClick={toggle}
        className="relative grid size-9 place-items-center rounded-full text-ink/75 transition hover:bg-surface-sunken hover:text-ink disabled:opacity-40"
      >
        <Wand2 className="size-4" aria-hidden />
        {filterCount > 0 && <span className="absolute right-1.5 top-1.5 size-2 rounded-full bg-accent ring-2 ring-surface" />}
      </button>
      {at &&
        createPortal(
          <div ref={menu} role="menu" style={{ left: at.left, bottom: at.bottom }} className={`fixed ${MENU_PANEL}`}>
            {INTENT_MENU.map(({ intent, hint, icon: Icon }) => (
              <button key={intent} type="button" role="menuitem" className={MENU_ITEM} onClick={pick(() => onPick(intent))}>
                <Icon className="mt-0.5 size-4 text-muted" aria-hidden />
                <span className="flex flex-col">
                  <span className="font-medium">{INTENT_LABELS[intent]}</span>
                  <span className="text-xs text-muted">{hint}</span>
                </span>
              </button>
            ))}
            <div className="my-1 h-px bg-line" role="separator" />
            <button type="button" role="menuitem" className={MENU_ITEM} onClick={pick(onFilters)}>
              <SlidersHorizontal className="mt-0.5 size-4 text-muted" aria-hidden />
              <span className="font-medium">Search filters{filterCount > 0 ? ` · ${filterCount} on` : ''}</span>
            </button>
          </div>,
          document.body,
        )}
    </>
  );
}

export function Composer({
  placeholder = 'Ask anything about your video',
  onSubmit,
  textEnabled = false,
  error,
  size = 'compact',
  tools,
  chip,
  onEdit,
}: {
  placeholder?: string;
  onSubmit?: (input: ComposerInput) => boolean | void | Promise<boolean | void>;
  textEnabled?: boolean;
  error?: string | null;
  size?: 'compact' | 'large';
  tools?: ReactNode;
  chip?: ComposerChip | null;
  /** Called whenever the user changes the text. */
  onEdit?: () => void;
}) {
  const editor = useEditor();
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const file = editor.pendingFile;
  const camera = file ? null : editor.pendingCamera;
  const trimmed = text.trim();
  const canSend = Boolean(onSubmit) && !sending && (Boolean(file) || (trimmed !== '' && (textEnabled || Boolean(camera))));
  const large = size === 'large';

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_TEXT_HEIGHT)}px`;
  }, [text]);

  const submit = async () => {
    if (!canSend || !onSubmit) return;
    setSending(true);
    try {
      const kept = await onSubmit({ text: trimmed, file, camera });
      if (kept !== false) {
        setText('');
        editor.setPendingFile(null);
        editor.setPendingCamera(null);
      }
    } finally {
      setSending(false);
    }
  };

  const shownError = error ?? editor.pickError;
  const attachments = (file || camera) && (
    <div className="flex flex-wrap items-end gap-2 px-1 pb-2">
      {file ? (
        <AttachedFile file={file} onRemove={() => editor.setPendingFile(null)} />
      ) : (
        camera && <CameraChip name={camera.name} onRemove={() => editor.setPendingCamera(null)} />
      )}
    </div>
  );
  const chipView = chip && (
    <span className="inline-flex h-8 shrink-0 items-center gap-1 rounded-full bg-accent/[0.08] pl-2.5 pr-1 text-xs font-semibold text-accent">
      {chip.icon}
      {chip.label}
      {chip.extra}
      <IconButton
        label={`Remove ${chip.label}`}
        icon={X}
        variant="row"
        tone="danger"
        iconClassName="size-3"
        onClick={chip.onRemove}
        className="size-6 rounded-full text-accent hover:bg-accent/10"
      />
    </span>
  );
  const textarea = (
    <textarea
      ref={field}
      aria-label="Message"
      rows={1}
      value={text}
      placeholder={placeholder}
      onChange={(e) => {
        setText(e.target.value);
        onEdit?.();
      }}
      onKeyDown={(e) => {
        if (
          e.key === 'Backspace' &&
          chip &&
          text === '' &&
          e.currentTarget.selectionStart === 0 &&
          e.currentTarget.selectionEnd === 0
        ) {
          e.preventDefault();
          chip.onRemove();
          return;
        }
        if (sendsOnEnter({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.keyCode })) {
          e.preventDefault();
          void submit();
        }
      }}
      className={`min-w-0 flex-1 resize-none bg-transparent leading-relaxed text-ink outline-none placeholder:text-muted/80 ${
        large ? 'min-h-[56px] w-full px-2 pt-1 text-[15px]' : 'py-1.5 text-[15px]'
      }`}
      style={{ maxHeight: MAX_TEXT_HEIGHT }}
    />
  );
  const sendButton = (
    <button
      type="button"
      aria-label="Send"
      disabled={!canSend}
      onClick={() => void submit()}
      className="grid size-9 shrink-0 place-items-center rounded-full bg-ink text-white transition hover:bg-ink/85 disabled:bg-ink/15 disabled:text-white"
    >
      {sending ? <Spinner className="size-4" /> : <ArrowUp className="size-4" aria-hidden />}
    </button>
  );

  return (
    <div className="flex w-full flex-col gap-2">
      <div
        className={`rounded-[26px] border border-line-strong bg-surface shadow-[0_10px_30px_-18px_rgba(17,17,19,0.3)] transition focus-within:border-ink/25 ${
          large ? 'p-3' : 'p-2'
        }`}
      >
        {attachments}
        {large ? (
          <>
            {chipView && <div className="px-1 pb-2">{chipView}</div>}
            {textarea}
            <div className="mt-2 flex items-center gap-1.5">
              <AttachMenu large />
              {tools}
              <div className="flex-1" />
              {sendButton}
            </div>
          </>
        ) : (
          <>
            {/* The chip sits on a row of its own, so the text field keeps the whole width. */}
            {chipView && <div className="px-1 pb-1.5">{chipView}</div>}
            <div className="flex items-end gap-1.5">
              <AttachMenu />
              {textarea}
              {tools}
              {sendButton}
            </div>
          </>
        )}
      </div>
      {shownError && (
        <p role="alert" className="px-3 text-sm text-accent">
          {shownError}
        </p>
      )}
      {large && <p className="px-3 text-center text-xs text-muted">{LARGE_NOTE}</p>}
    </div>
  );
}
