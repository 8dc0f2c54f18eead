import { mediaPathFromUrl, openExternal, reportPageLoaded } from '../bridge/nativeBridge';
import { saveMedia } from '../telemetry/saveMedia';
import { navigate, startLocation } from '../session/router';
import { reportError } from '../components/reportError';

const EXTERNAL = /^(https?:|mailto:)/i;

function onDocumentClick(e: MouseEvent): void {
  if (e.defaultPrevented || e.button !== 0) return;
  const target = e.target as Element | null;
  const anchor = target?.closest?.('a[href]') as HTMLAnchorElement | null;
  if (!anchor) return;
  const href = anchor.getAttribute('href') ?? '';
  if (href.startsWith('#')) return;
  e.preventDefault();
  const mediaPath = mediaPathFromUrl(anchor.href);
  if (mediaPath !== null) {
    saveMedia(mediaPath, anchor.getAttribute('download') || 'video.mp4').catch(() => undefined);
  } else if (EXTERNAL.test(href)) {
    openExternal(href).catch(() => undefined);
  } else if (href.startsWith('/')) {
    navigate(href);
  }
}

function isEditable(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (!el) return false;
  return Boolean(el.closest('input, textarea, [contenteditable]:not([contenteditable="false"])'));
}

/** Installed once, before the root is rendered. */
export function installPageHandlers(): void {
  document.addEventListener('click', onDocumentClick);
  // A page that went away unasked (a crash, or content that stopped answering) comes back where it was.
  startLocation(!reportPageLoaded());
  window.addEventListener('error', (e) => reportError(e.error ?? e.message, 'window'));
  window.addEventListener('unhandledrejection', (e) => reportError(e.reason, 'promise'));
  document.addEventListener('contextmenu', (e) => {
    if (!isEditable(e.target)) e.preventDefault();
  });
}
