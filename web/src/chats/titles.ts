export const MAX_TITLE_LENGTH = 80;

/** Collapses white space, trims and keeps the first 80 characters; null when nothing is left. */
export function normalizeChatTitle(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const cut = text.replace(/\s+/g, ' ').trim().slice(0, MAX_TITLE_LENGTH).trim();
  return cut ? cut : null;
}

/**
 * A file name without its last extension, "_" and "-" runs as one space.
 * Blanks next to them join that space, so the name matches the chat title
 * it becomes (titles are stored with single spaces).
 */
export function cleanFileName(name: string): string {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const cleaned = stem.replace(/[_-]+/g, ' ').replace(/\s+/g, ' ').trim();
  return cleaned || 'Video';
}

/** The title a rename should store, or null when it would change nothing (or leave nothing). */
export function renameTarget(draft: string, current: string): string | null {
  const next = normalizeChatTitle(draft);
  return next && next !== current ? next : null;
}
