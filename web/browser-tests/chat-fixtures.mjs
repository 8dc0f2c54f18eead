// What the chat area files share: a picked video, the service's answers, a chat with an
// indexed video (and one with moments), opening it, and the composer's and transfer's handles.

import { apiCalls, navLines, openPage, ready, waitUntil } from './harness.mjs';

export const FILE = {
  id: 'f1',
  name: 'dock_walk-through.webm',
  size: 1_500_000,
  type: 'video/webm',
  lastModified: 0,
  path: '/home/ada/Videos/dock_walk-through.webm',
};

export const ok = (body) => ({ value: { status: 200, body } });
export const status = (code, body = {}) => ({ value: { status: code, body } });

export const READY_MESSAGES = [
  {
    seq: 0,
    role: 'user',
    content: { type: 'upload', fileName: 'dock.webm', fileSizeBytes: 1_500_000, state: 'uploaded', durationSec: 64, videoId: 'v1' },
  },
  { seq: 1, role: 'assistant', content: { type: 'index-status', videoId: 'v1', fileName: 'dock.webm', state: 'ready' } },
];

/** A chat c1 that holds one indexed video, v1, with a copy on this computer. */
export function readyChat(extra = {}, messages = READY_MESSAGES) {
  return ready({
    commands: { local_videos: { value: { v1: '/home/ada/Videos/dock.webm' } }, ...(extra.commands ?? {}) },
    api: {
      'GET /api/dashboard-chats/c1': ok({ chat: { id: 'c1', messages, indexId: 'idx1' } }),
      'GET /api/dashboard-chats/c1/status': ok({ videos: [{ id: 'v1', status: 'READY' }], indexId: 'idx1' }),
      ...(extra.api ?? {}),
    },
  });
}

export async function openChat(env, config, options) {
  const r = await openPage(env.browser, env.origin, config, options);
  // Below 1024 px the sidebar lives in the navigation drawer.
  if ((options?.viewport?.width ?? 1280) < 1024) await r.page.getByRole('button', { name: 'Open navigation' }).click();
  await r.page.getByRole('link', { name: 'Loading dock, Monday' }).click();
  await waitUntil(async () => (await navLines(r.page)).at(-1) === '/dashboard?c=c1', { message: 'chat open' });
  return r;
}

export const composer = (page) => page.getByRole('textbox', { name: 'Message' });
export const uploadCall = (page, n = 0) =>
  page.evaluate((i) => window.__mock.callsOf('upload_file')[i]?.args ?? null, n).then((a) => a && { fileId: a.fileId, url: a.url });
export const progress = (page, bytes, n = 0) =>
  page.evaluate(([b, i]) => window.__mock.callsOf('upload_file')[i].args.onProgress.onmessage(b), [bytes, n]);
export const bodies = async (page, method, path) => (await apiCalls(page, method, path)).map((a) => JSON.parse(a.body));

export const HIT = { videoId: 'v1', videoTitle: 'dock.webm', startSec: 20, endSec: 28, score: 0.9, caption: 'A forklift backs out.' };
export const WITH_MOMENTS = [
  ...READY_MESSAGES,
  { seq: 2, role: 'user', content: { type: 'text', text: 'forklift' } },
  { seq: 3, role: 'assistant', content: { type: 'search-results', query: 'forklift', hits: [HIT] } },
  { seq: 4, role: 'assistant', content: { type: 'search-results', query: 'truck', hits: [HIT, { ...HIT, startSec: 5, endSec: 9, caption: undefined }] } },
  { seq: 5, role: 'assistant', content: { type: 'answer', kind: 'question', question: 'q', text: 'Yes.', clips: [{ videoId: 'v1', startSec: 20, endSec: 28 }] } },
];
export const LOCAL = `${'http://127.0.0.1:43117/tok3n/asset/'}${encodeURIComponent('/home/ada/Videos/dock.webm')}`;
