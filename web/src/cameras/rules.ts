// The rule editors' decisions, apart from their drawing: what a change does
// to the rules and which message it answers.

import { isAlertList, normalizePersonList, parsePlates, personListLabel } from './workflows';
import type { Zone } from './types';

/** "s" unless the number is 1. */
export const s = (n: number) => (n === 1 ? '' : 's');

// ---------------------------------------------------------------------------
// Number fields

/**
 * The value a number field commits: clamped to its limits, or null when the
 * text is not a finite number (the field then keeps its value).
 */
export function commitNumber(text: string | number, min: number, max: number): number | null {
  if (typeof text === 'string' && text.trim() === '') return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, n));
}

// ---------------------------------------------------------------------------
// Checkbox sets that may not become empty

/** Adds or removes one value; a change that would leave nothing is ignored (same list back). */
export function toggleInList<T>(list: readonly T[], value: T, checked: boolean): readonly T[] {
  if (checked) return list.includes(value) ? list : [...list, value];
  const next = list.filter((v) => v !== value);
  return next.length === 0 ? list : next;
}

// ---------------------------------------------------------------------------
// Schedule

export type Schedule = { mode: 'always' } | { mode: 'hours'; from: string; to: string; tz: string };

export function localTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export function hoursSchedule(tz = localTimeZone()): Schedule {
  return { mode: 'hours', from: '20:00', to: '08:00', tz };
}

// ---------------------------------------------------------------------------
// Plate lists

export const AUTHORIZED_KEY = '__authorized';
export const MAX_PLATES = 500;
export const MAX_EXTRA_LISTS = 10;
export const LIST_NAME_MAX = 40;

export interface PlateList {
  name: string;
  alert: boolean;
  plates: string[];
}

/** Drops repeats, keeps the first 500. */
export function cleanPlates(plates: readonly string[]): string[] {
  return [...new Set(plates)].slice(0, MAX_PLATES);
}

/** Adds the plates of a text that the list lacks; answers the new list and how many were added. */
export function addPlateText(current: readonly string[], text: string): { plates: string[]; added: number } {
  const parsed = parsePlates(text);
  const fresh = parsed.filter((p) => !current.includes(p));
  if (fresh.length === 0) return { plates: [...current], added: 0 };
  const plates = cleanPlates([...current, ...fresh]);
  return { plates, added: plates.length - current.length };
}

/** Runs of white space become one blank, trimmed, cut to 40. */
export function cleanListName(name: string): string {
  return name.replace(/\s+/g, ' ').trim().slice(0, LIST_NAME_MAX);
}

/** The refusal of a new plate list's name, or null when it may be created. */
export function plateListRefusal(name: string, lists: readonly PlateList[]): string | null {
  const lower = cleanListName(name).toLowerCase();
  if (lower === 'authorized' || lists.some((l) => l.name.toLowerCase() === lower))
    return "There's already a list with that name.";
  if (lists.length >= MAX_EXTRA_LISTS) return 'Up to 10 extra lists.';
  return null;
}

export function plateListNote(list: PlateList | null): string {
  if (!list) return 'Authorized vehicles can park here. Any other plate parked longer than the time below is reported.';
  return list.alert
    ? `Plates on ${list.name} are reported the moment they're seen.`
    : `Plates on ${list.name} can park here.`;
}

export const PHOTO_MAX_BYTES = 8 * 1024 * 1024;
const PHOTO_TYPES = ['image/jpeg', 'image/png'];

export function usablePhoto(file: { type: string; size: number }): boolean {
  return PHOTO_TYPES.includes(file.type) && file.size <= PHOTO_MAX_BYTES;
}

/** The photos of a pick that are read for plates: usable ones, the first 20. */
export function platePhotos<F extends { type: string; size: number }>(files: readonly F[]): F[] {
  return files.filter(usablePhoto).slice(0, 20);
}

/** The closing message of reading plates from photos. */
export function platesReadMessage(o: { read: number; added: number; list: string; failed: number; sent: number }): string {
  if (o.read === 0)
    return `No readable plates in ${o.sent === 1 ? 'that photo' : 'those photos'}. Use a closer, straight-on photo, or type the plate.`;
  let text = `Read ${o.read} plate${s(o.read)}, added ${o.added} new to ${o.list}. Check them below.`;
  if (o.failed > 0) text += ` ${o.failed} photo${s(o.failed)} couldn't be read.`;
  return text;
}

// ---------------------------------------------------------------------------
// People lists

export const PEOPLE_MAX = 100;
const PHOTOS_PER_PICK = 30;

/** The lists on offer, without repeats, in the order staff, watchlist, the people's, the created ones. */
export function offeredPersonLists(people: ReadonlyArray<{ list: string }>, created: readonly string[]): string[] {
  const out: string[] = [];
  for (const value of ['staff', 'watchlist', ...people.map((p) => p.list), ...created]) {
    const tag = normalizePersonList(value);
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export function personListNote(tag: string): string {
  const label = personListLabel(tag);
  return (
    (isAlertList(tag)
      ? `Anyone on ${label} triggers an alert the moment they're seen.`
      : `People on ${label} are allowed.`) + ' Use clear, front-facing photos.'
  );
}

/** A new people list: its tag, or the refusal. */
export function newPersonList(
  name: string,
  alert: boolean,
  offered: readonly string[],
): { tag: string } | { error: string } {
  const tag = normalizePersonList(`${alert ? 'alert' : 'allow'}:${name.trim()}`);
  if (!tag) return { error: 'Give the list a name (up to 40 characters).' };
  const label = personListLabel(tag).toLowerCase();
  if (offered.some((t) => personListLabel(t).toLowerCase() === label))
    return { error: "There's already a list with that name." };
  return { tag };
}

/** A person's name proposed from a photo's file name. */
export function nameFromFileName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  return stem
    .replace(/[_.-]+/g, ' ')
    .replace(/\d+$/, '')
    .trim()
    .replace(/(^|\s)(\S)/g, (_m, space: string, ch: string) => space + ch.toUpperCase())
    .slice(0, 60);
}

/** Which picked photos become pending rows, and the message about the rest. */
export function pickPeoplePhotos<F extends { type: string; size: number }>(
  files: readonly F[],
  room: number,
  max = PEOPLE_MAX,
): { taken: F[]; message: string | null } {
  const considered = files.slice(0, Math.min(PHOTOS_PER_PICK, Math.max(0, room)));
  const taken = considered.filter(usablePhoto);
  const skipped = files.length - taken.length;
  if (skipped <= 0) return { taken, message: null };
  const tooMany = files.length > room ? `, ${max} people max` : '';
  const what = skipped === 1 ? 'photo was' : 'photos were';
  return { taken, message: `${skipped} ${what} skipped (JPEG or PNG up to 8 MB${tooMany}).` };
}

// ---------------------------------------------------------------------------
// Zone

export const MIN_ZONE = 0.05;

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The rectangle between two dragged corners (fractions), or null when too small to keep. */
export function zoneFromCorners(a: { x: number; y: number }, b: { x: number; y: number }): Zone | null {
  const zone = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
  // Fractions of a pointer position carry rounding; a drag of exactly the minimum counts.
  const enough = (v: number) => v >= MIN_ZONE - 1e-9;
  return enough(zone.w) && enough(zone.h) ? zone : null;
}
