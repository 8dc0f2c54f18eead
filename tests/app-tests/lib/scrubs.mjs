// What the scrub runs share: a stored 20 s video (25 frames a second, a key frame a second)
// streamed by the stand-in, in a chat whose search answer has moments at 3, 9 and 15 s; and a
// real drag along the scrubber of the panel player's own controls.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';

export const SCRUB_MOMENTS = [3, 9, 15];

// Makes the video in `dir` and the chat with its moments; answers the chat's id.
export async function scrubChat(standin, dir) {
  const file = join(dir, 'Yard_scrub.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25',
    '-t', '20', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', file]);
  const token = await standin.token();
  const chat = (await standin.call('POST', '/api/dashboard-chats', { title: 'Yard scrubbing' }, token)).json.chat;
  const video = (await standin.call('POST', '/__standin/videos', { chatId: chat.id, file, durationSec: 20 })).json.id;
  const hits = SCRUB_MOMENTS.map((t) => ({ videoId: video, videoTitle: 'Yard_scrub.mp4', startSec: t, endSec: t + 2, score: 0.9, caption: `Gate at ${t} s.` }));
  const messages = [
    { seq: 0, role: 'user', content: { type: 'text', text: 'gate' } },
    { seq: 1, role: 'assistant', content: { type: 'search-results', query: 'gate', hits } },
  ];
  const put = await standin.call('PUT', `/api/dashboard-chats/${chat.id}/messages`, { messages }, token);
  if (put.status !== 200) throw new Error(`the chat's messages: ${put.status}`);
  return chat.id;
}

// Drags the scrubber (the controls' bar at the foot of the picture `box`) from 30 % of the way
// to `share` of it, as a user's mouse does.
export async function dragScrubber(app, box, share) {
  const y = Math.round(box.y + box.h - 22);
  const from = Math.round(box.x + box.w * 0.3);
  const to = Math.round(box.x + box.w * share);
  await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', x: from, y, origin: 'viewport', duration: 0 },
    { type: 'pause', duration: 300 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: Math.round((from + to) / 2), y, origin: 'viewport', duration: 100 },
    { type: 'pointerMove', x: to, y, origin: 'viewport', duration: 100 },
    { type: 'pointerUp', button: 0 },
  ] }]);
}

// Opens the chat `chatId` and its first moment in the video panel, and waits up to `waitMs`
// for the panel's video to know its length; answers scripts that find the panel and its video.
export async function openScrubPanel(app, chatId, waitMs) {
  await waitFor('the chat row', () => app.exec(`return !!document.querySelector('li[data-chat-id="${chatId}"] a')`), 20000);
  await app.clickElement(`li[data-chat-id="${chatId}"] a`);
  const opener = `[...document.querySelectorAll('button')].filter((b) => b.textContent.includes('Open in the full video'))`;
  await waitFor('the moments', () => app.exec(`return ${opener}.length === ${SCRUB_MOMENTS.length}`), 20000);
  await app.exec(`${opener}[0].click(); return true`);
  const panel = `document.querySelector('[role=tablist]')?.closest('[role=dialog], [role=region]')`;
  const panelVideo = `${panel}?.querySelector('video')`;
  await waitFor('the panel\'s video', () => app.exec(`const v = ${panelVideo}; return !!v && v.readyState >= 1`), waitMs);
  return { panel, panelVideo };
}
