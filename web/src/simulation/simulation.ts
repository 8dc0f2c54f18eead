// Simulation mode: uploads, indexing, answers, summaries and reports are
// played locally with made-up content, for demonstrations.

import { assetUrl } from '../bridge/nativeBridge';
import type { PickedFile } from '../bridge/types';
import type { ChatMessage, Moment } from '../chats/types';

const KEY = 'velmora-simulate';

export function isSimulated(): boolean {
  try {
    return localStorage.getItem(KEY) === '1';
  } catch {
    return false;
  }
}

const listeners = new Set<() => void>();

export function subscribeSimulated(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function setSimulated(on: boolean): void {
  try {
    if (on) localStorage.setItem(KEY, '1');
    else localStorage.removeItem(KEY);
  } catch {
    // A failed write is ignored.
  }
  for (const l of [...listeners]) l();
}

export interface SimVideo {
  id: string;
  chatId: string;
  name: string;
  durationSec: number;
  url: string;
  uploadedAt: string;
}

export const simVideos = new Map<string, SimVideo>();

function randomBase36(n: number): string {
  let out = '';
  while (out.length < n) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export function createSimVideo(chatId: string, file: PickedFile, durationSec: number | null): SimVideo {
  let url = '';
  try {
    url = assetUrl(file);
  } catch {
    url = '';
  }
  const video: SimVideo = {
    id: `sim-${randomBase36(8)}`,
    chatId,
    name: file.name,
    durationSec: Math.max(10, Math.round(durationSec ?? 60)),
    url,
    uploadedAt: new Date().toISOString(),
  };
  simVideos.set(video.id, video);
  return video;
}

export const SIM_LINES = [
  'A person walks into frame carrying a box',
  'Two people talk near the entrance',
  'A vehicle moves slowly across the scene',
  'Someone picks up an object from a shelf',
  'A worker in a high-visibility vest passes the camera',
  'The scene is quiet with no movement',
  'A group gathers and then disperses',
  'A door opens and someone steps through',
];

/** Whole minutes, ":" and whole seconds as two digits. */
export function clock(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  return `${Math.floor(total / 60)}:${String(Math.floor(total % 60)).padStart(2, '0')}`;
}

export interface SimTarget {
  id: string;
  name: string;
  durationSec: number;
}

export interface SearchFilters {
  minScore?: number;
  fromSec?: number;
  toSec?: number;
  videoId?: string;
}

export function simSearch(query: string, video: SimTarget, filters: SearchFilters = {}): Moment[] {
  const length = video.durationSec;
  const hits: Moment[] = [];
  for (let d = 0; d <= 4; d++) {
    const startSec = Math.floor((length * (d + 0.6)) / 5.4);
    const endSec = Math.min(length, startSec + 8);
    const score = Number((0.93 - 0.07 * d).toFixed(2));
    const caption = `${SIM_LINES[(d + query.length) % 8]}. Matches “${query.slice(0, 60)}”.`;
    hits.push({ videoId: video.id, videoTitle: video.name, startSec, endSec, score, caption });
  }
  return hits.filter(
    (h) =>
      (filters.minScore === undefined || (h.score ?? 0) >= filters.minScore) &&
      (filters.fromSec === undefined || h.endSec >= filters.fromSec) &&
      (filters.toSec === undefined || h.startSec <= filters.toSec) &&
      (filters.videoId === undefined || h.videoId === filters.videoId) &&
      h.endSec > h.startSec,
  );
}

export function simAnswer(question: string, video: SimTarget): { text: string; clips: Moment[] } {
  const length = video.durationSec;
  const a = Math.floor(0.2 * length);
  const b = Math.floor(0.55 * length);
  const line = SIM_LINES[question.length % 8].toLowerCase();
  const text =
    `Here is what I can see about “${question.slice(0, 120)}” in ${video.name}. Around ${clock(a)} ${line}, ` +
    `and again near ${clock(b)} the activity picks up. Nothing else in the footage clearly relates to your question.` +
    '\n\nThis is a simulated answer; no video analysis ran.';
  const clip = (start: number): Moment => ({
    videoId: video.id,
    startSec: start,
    endSec: Math.min(length, start + 8),
    score: 0.9,
  });
  return { text, clips: [clip(a), clip(b)] };
}

export function simSummary(video: SimTarget): string {
  const l = (n: number) => SIM_LINES[n - 1].toLowerCase();
  return (
    `${video.name} runs ${clock(video.durationSec)}. It opens with ${l(1)}, then ${l(3)}. ` +
    `In the middle, ${l(5)}, and the footage closes with ${l(6)}.` +
    '\n\nOverall the scene is calm with a few short bursts of activity.' +
    '\n\nThis is a simulated summary; no video analysis ran.'
  );
}

export function simReport(title: string, focus: string, video: SimTarget): string {
  const length = video.durationSec;
  const who = ['Person', 'Two people', 'Vehicle', 'Worker'];
  const at = [0.12, 0.34, 0.58, 0.81];
  const lines = [
    `# ${title}`,
    '',
    '## Overview',
    `${video.name} (${clock(length)}). ${focus ? `Focus: ${focus}.` : 'General review of the footage.'} ` +
      'The scene stays mostly calm with a few short bursts of activity.',
    '',
    '## Key events',
    '| Time | Event | People / objects involved |',
    '| --- | --- | --- |',
    ...at.map((f, c) => `| ${clock(length * f)} | ${SIM_LINES[(2 * c) % 8]} | ${who[c]} |`),
    '',
    '## Observations',
    '- Activity is concentrated in the first half of the footage.',
    '- No unusual or unsafe behaviour is clearly visible.',
    '- Several moments are brief; review the linked times for detail.',
    '',
    '## Recommended follow-ups',
    `1. Review the ${clock(0.34 * length)} and ${clock(0.58 * length)} moments in full.`,
    '2. Re-run this report with a narrower focus if a specific area matters.',
    '',
    '_Simulated report: no video analysis ran._',
  ];
  return lines.join('\n');
}

export function simTranscript(length: number): Array<{ id: string; startSec: number; endSec: number; text: string }> {
  const step = length > 240 ? 30 : length > 60 ? 15 : 8;
  const out = [];
  for (let i = 0, start = 0; start < length; i++, start += step) {
    out.push({ id: `sim-seg-${i}`, startSec: start, endSec: Math.min(length, start + step), text: `${SIM_LINES[i % 8]}.` });
  }
  return out;
}

export type { ChatMessage };
