// A report as a Markdown file, and the tools' helpers.

export function reportSlug(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
    .replace(/-+$/, '');
  return slug || 'report';
}

/** Today's date as YYYY-MM-DD (UTC). */
export function isoDate(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export function reportFileName(title: string, now = new Date()): string {
  return `${reportSlug(title)}-${isoDate(now)}.md`;
}

export function reportDocument(title: string, content: string, now = new Date()): string {
  return `# ${title}\n\n_Generated with Velmora on ${isoDate(now)}_\n\n${content}\n`;
}

/**
 * An in-app link of a report without its "simulate" parameter: text the
 * service wrote must not switch the app's mode. Other addresses pass as they are.
 */
export function reportLinkHref(href: string | undefined): string | undefined {
  if (!href || !href.startsWith('/') || href.startsWith('//')) return href;
  let url: URL;
  try {
    url = new URL(href, 'http://velmora.invalid');
  } catch {
    return href;
  }
  if (!url.searchParams.has('simulate')) return href;
  url.searchParams.delete('simulate');
  return url.pathname + url.search + url.hash;
}

/** Saves a text file through the web view's download: a detached link, so no page handler sees it. */
export function downloadText(fileName: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.click();
  // The download reads the blob after this returns; give it time before letting go.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export const PRINT_CLASS = 'print-report';
export const PRINT_FALLBACK_MS = 60_000;

/** Prints only the element `targetId` (the page's print rules hide everything else). */
export function printElement(targetId: string): void {
  const el = document.getElementById(targetId);
  if (!el) return;
  el.classList.add(PRINT_CLASS);
  let timer: ReturnType<typeof setTimeout> | null = null;
  const done = () => {
    el.classList.remove(PRINT_CLASS);
    window.removeEventListener('afterprint', done);
    if (timer !== null) clearTimeout(timer);
  };
  window.addEventListener('afterprint', done);
  // Some engines never report the end of printing.
  timer = setTimeout(done, PRINT_FALLBACK_MS);
  window.print();
}
