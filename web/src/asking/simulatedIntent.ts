import { appendMessage, nextSeq, updateChat } from '../chats/chatState';
import { markFresh, reportTitle } from './fresh';
import { prefersReducedMotion } from '../components/motion';
import { simAnswer, simReport, simSearch, simSummary, simVideos, type SearchFilters, type SimTarget } from '../simulation/simulation';

export type Intent = 'search' | 'question' | 'summary' | 'report';

export const TYPE_WORDS_PER_TICK = 3;
export const TYPE_TICK_MS = 45;

function wait(min: number, max: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, min + Math.random() * (max - min)));
}

function setStream(chatId: string, seq: number, text: string | null): void {
  updateChat(chatId, (st) => {
    const stream = { ...st.stream };
    if (text === null) delete stream[seq];
    else stream[seq] = text;
    return { ...st, stream };
  });
}

/** Types a report into the chat's stream entry, three words at a time. */
export function typeOutReport(chatId: string, seq: number, markdown: string): Promise<void> {
  const words = markdown.match(/\S+\s*|\s+/g) ?? [];
  if (prefersReducedMotion() || words.length === 0) {
    setStream(chatId, seq, null);
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    let shown = 0;
    const tick = () => {
      shown = Math.min(words.length, shown + TYPE_WORDS_PER_TICK);
      if (shown >= words.length) {
        setStream(chatId, seq, null);
        resolve();
        return;
      }
      setStream(chatId, seq, words.slice(0, shown).join(''));
      setTimeout(tick, TYPE_TICK_MS);
    };
    tick();
  });
}

export interface IntentTarget {
  videoId: string;
  fileName?: string | null;
}

export async function runSimulatedIntent(
  chatId: string,
  intent: Intent,
  text: string,
  target: IntentTarget,
  filters: SearchFilters = {},
): Promise<void> {
  const sim = simVideos.get(target.videoId);
  const video: SimTarget = sim
    ? { id: sim.id, name: sim.name, durationSec: sim.durationSec }
    : { id: target.videoId, name: target.fileName || 'this video', durationSec: 60 };
  if (intent === 'search') {
    await wait(700, 1_500);
    appendMessage(chatId, 'assistant', { type: 'search-results', query: text, hits: simSearch(text, video, filters) });
    return;
  }
  if (intent === 'question') {
    await wait(900, 1_800);
    const a = simAnswer(text, video);
    markFresh(chatId, nextSeq(chatId));
    appendMessage(chatId, 'assistant', { type: 'answer', kind: 'question', question: text, text: a.text, clips: a.clips });
    return;
  }
  if (intent === 'summary') {
    await wait(900, 1_800);
    markFresh(chatId, nextSeq(chatId));
    appendMessage(chatId, 'assistant', {
      type: 'answer',
      kind: 'summary',
      question: text || 'Summarize',
      text: simSummary(video),
    });
    return;
  }
  await wait(900, 1_400);
  const title = reportTitle(text, target.fileName);
  const seq = nextSeq(chatId);
  setStream(chatId, seq, '');
  markFresh(chatId, seq);
  const content = simReport(title, text, video);
  appendMessage(chatId, 'assistant', { type: 'report', videoId: video.id, title, content });
  await typeOutReport(chatId, seq, content);
}
