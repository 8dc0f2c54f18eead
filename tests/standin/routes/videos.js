'use strict';
// Videos in chats: the chat's index, presigned uploads and their completion, a fake indexer,
// the assistant, titles, search, questions, analyses, video details and the file list.
//
//   POST /api/dashboard-chats/:id/index                 {indexId}
//   POST /api/upload/presign                            {presignedUrl, storageKey}
//   POST /api/upload/complete                           {video: {id}} once storage holds the file
//   POST /api/dashboard-chats/:id/live                  {video: {id}}: a live feed's piece, once storage holds it
//   GET  /api/dashboard-chats/:id/status                {videos: [{id, status}], indexId}
//   POST /api/dashboard-chats/:id/videos/:videoId/retry
//   GET|DELETE /api/dashboard-chats/:id/videos/:videoId
//   GET  /api/dashboard-videos                          {videos: [...]}
//   POST /api/dashboard-chats/:id/assistant | title
//   POST /api/indexes/:id/search | analyze, /api/videos/:id/chat
//   POST /__standin/videos                              {chatId, file, name?, durationSec?}: a READY
//                                                       video of the chat whose stored object is that
//                                                       local file (served by routes/media.js); {id}
//
// The indexer turns a completed upload READY `indexDelayMs` (POST /__standin/config, default
// 1500) after its completion; {"indexOutcome": "fail"} makes it FAILED instead. Refusals
// (402, 429, 500) come from scripted rules (lib/control.js).

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { sendJson, sendError } = require('../lib/http');
const { makeStore: makeChats } = require('./chats');

const DEFAULT_INDEX_DELAY_MS = 1500;

function makeStore() {
  return {
    videos: new Map(), // id -> {id, chatId, indexId, name, mimeType, sizeBytes, durationSec, storageKey, completedAt, outcome, uploadedAt, data?}
    uploads: new Map(), // storageKey -> {indexId, fileName, mimeType, fileSizeBytes}
  };
}

const id = (prefix) => `${prefix}_${crypto.randomBytes(6).toString('hex')}`;

function register(router, { state }) {
  const store = () => state.area('videos', makeStore);
  const chats = () => state.area('chats', makeChats).chats;
  const storage = () => (state.has('storage') ? state.area('storage').objects : []);

  // The indexer: a video's status follows from the time since its completion.
  const statusOf = (video) => {
    const delay = state.config.indexDelayMs ?? DEFAULT_INDEX_DELAY_MS;
    if (Date.now() - video.completedAt < delay) return 'PROCESSING';
    return video.outcome === 'fail' ? 'FAILED' : 'READY';
  };
  const chatVideos = (chatId) => [...store().videos.values()].filter((v) => v.chatId === chatId);
  const chatStatus = (videos) => {
    const statuses = videos.map(statusOf);
    if (statuses.some((s) => s === 'PROCESSING')) return 'indexing';
    if (statuses.includes('READY')) return 'ready';
    if (statuses.includes('FAILED')) return 'failed';
    return 'idle';
  };
  const refresh = (chat) => {
    chat.status = chatStatus(chatVideos(chat.id));
  };
  const chatOf = (res, chatId) => {
    const chat = chats().get(chatId);
    if (!chat) sendError(res, 404, 'This chat no longer exists.', 'not_found');
    return chat;
  };
  const indexVideos = (indexId) => [...store().videos.values()].filter((v) => v.indexId === indexId);

  router.add('POST', '/api/dashboard-chats/:id/index', ({ res, params }) => {
    const chat = chatOf(res, params.id);
    if (!chat) return;
    if (!chat.indexId) chat.indexId = id('idx');
    sendJson(res, 200, { indexId: chat.indexId });
  }, { auth: true });

  router.add('POST', '/api/upload/presign', ({ req, res, json }) => {
    if (!json || typeof json.indexId !== 'string' || typeof json.fileName !== 'string' || !(json.fileSizeBytes > 0))
      return sendError(res, 400, 'Send indexId, fileName, mimeType and fileSizeBytes.');
    if (!String(json.mimeType || '').startsWith('video/')) return sendError(res, 400, 'Only videos can be uploaded.');
    const storageKey = id('upl');
    store().uploads.set(storageKey, { indexId: json.indexId, fileName: json.fileName, mimeType: json.mimeType, fileSizeBytes: json.fileSizeBytes });
    const port = req.socket.localPort;
    const presignedUrl = `https://bucket.s3.velmora.localhost:${port}/uploads/${storageKey}` +
      `?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=900&X-Amz-Signature=${crypto.randomBytes(16).toString('hex')}`;
    sendJson(res, 200, { presignedUrl, storageKey });
  }, { auth: true });

  router.add('POST', '/api/upload/complete', ({ res, json }) => {
    const upload = json && store().uploads.get(json.storageKey);
    if (!upload || upload.indexId !== json.indexId) return sendError(res, 400, 'Unknown upload.');
    const stored = storage().find((o) => o.key === json.storageKey);
    if (!stored) return sendError(res, 409, 'The file never reached storage.');
    const chat = [...chats().values()].find((c) => c.indexId === json.indexId);
    if (!chat) return sendError(res, 404, 'This chat no longer exists.', 'not_found');
    const video = {
      id: id('vid'),
      chatId: chat.id,
      indexId: json.indexId,
      name: upload.fileName,
      mimeType: upload.mimeType,
      sizeBytes: stored.size,
      durationSec: typeof json.durationSec === 'number' ? json.durationSec : null,
      storageKey: json.storageKey,
      completedAt: Date.now(),
      outcome: state.config.indexOutcome,
      uploadedAt: new Date().toISOString(),
    };
    store().uploads.delete(json.storageKey);
    store().videos.set(video.id, video);
    refresh(chat);
    sendJson(res, 200, { video: { id: video.id } });
  }, { auth: true });

  // A video already indexed, its bytes those of a local file (a real video for the player).
  router.add('POST', '/__standin/videos', ({ res, json }) => {
    const chat = json && chats().get(json.chatId);
    if (!chat || typeof json.file !== 'string') return sendError(res, 400, 'Send chatId and file.');
    const data = fs.readFileSync(json.file);
    const video = {
      id: id('vid'),
      chatId: chat.id,
      indexId: chat.indexId,
      name: typeof json.name === 'string' ? json.name : path.basename(json.file),
      mimeType: 'video/mp4',
      sizeBytes: data.length,
      durationSec: typeof json.durationSec === 'number' ? json.durationSec : null,
      storageKey: null,
      completedAt: 0,
      outcome: undefined,
      uploadedAt: new Date().toISOString(),
      data,
    };
    store().videos.set(video.id, video);
    refresh(chat);
    sendJson(res, 200, { id: video.id });
  });

  // A live feed's piece: like a completed upload, registered with the chat it was recorded into.
  router.add('POST', '/api/dashboard-chats/:id/live', ({ res, params, json }) => {
    const chat = chatOf(res, params.id);
    if (!chat) return;
    const upload = json && store().uploads.get(json.storageKey);
    if (!upload || upload.indexId !== chat.indexId) return sendError(res, 400, 'Unknown upload.');
    const stored = storage().find((o) => o.key === json.storageKey);
    if (!stored) return sendError(res, 409, 'The file never reached storage.');
    if (typeof json.durationSec !== 'number' || typeof json.startedAt !== 'string') return sendError(res, 400, 'Send durationSec and startedAt.');
    const video = {
      id: id('vid'),
      chatId: chat.id,
      indexId: chat.indexId,
      name: upload.fileName,
      mimeType: upload.mimeType,
      sizeBytes: stored.size,
      durationSec: json.durationSec,
      storageKey: json.storageKey,
      completedAt: Date.now(),
      outcome: state.config.indexOutcome,
      uploadedAt: new Date().toISOString(),
    };
    store().uploads.delete(json.storageKey);
    store().videos.set(video.id, video);
    refresh(chat);
    sendJson(res, 200, { video: { id: video.id } });
  }, { auth: true });

  router.add('GET', '/api/dashboard-chats/:id/status', ({ res, params }) => {
    const chat = chatOf(res, params.id);
    if (!chat) return;
    refresh(chat);
    sendJson(res, 200, { videos: chatVideos(chat.id).map((v) => ({ id: v.id, status: statusOf(v) })), indexId: chat.indexId });
  }, { auth: true });

  router.add('POST', '/api/dashboard-chats/:id/videos/:videoId/retry', ({ res, params }) => {
    const video = store().videos.get(params.videoId);
    if (!video || video.chatId !== params.id) return sendError(res, 404, 'This video no longer exists.', 'not_found');
    if (statusOf(video) !== 'FAILED') return sendError(res, 409, 'Only a failed video can be indexed again.');
    video.completedAt = Date.now();
    video.outcome = state.config.indexOutcome;
    sendJson(res, 200, { ok: true });
  }, { auth: true });

  const details = (video) => ({
    id: video.id,
    title: video.name.replace(/\.[^.]+$/, ''),
    fileName: video.name,
    status: statusOf(video),
    durationSec: video.durationSec,
    fileSizeBytes: video.sizeBytes,
    width: 320,
    height: 240,
    uploadedAt: video.uploadedAt,
  });
  router.add('GET', '/api/dashboard-chats/:id/videos/:videoId', ({ res, params }) => {
    const video = store().videos.get(params.videoId);
    if (!video || video.chatId !== params.id) return sendError(res, 404, 'This video no longer exists.', 'not_found');
    const ready = statusOf(video) === 'READY';
    const segments = ready
      ? [{ id: 'seg-1', startSec: 0, endSec: 2, text: 'A white dot drifts across a dark frame.' }]
      : [];
    sendJson(res, 200, { video: details(video), segments });
  }, { auth: true });

  router.add('DELETE', '/api/dashboard-chats/:id/videos/:videoId', ({ res, params }) => {
    const video = store().videos.get(params.videoId);
    if (!video || video.chatId !== params.id) return sendError(res, 404, 'This video no longer exists.', 'not_found');
    store().videos.delete(video.id);
    const chat = chats().get(params.id);
    if (chat) refresh(chat);
    sendJson(res, 200, { ok: true });
  }, { auth: true });

  router.add('GET', '/api/dashboard-videos', ({ res }) => {
    const list = [...store().videos.values()]
      .sort((a, b) => b.uploadedAt.localeCompare(a.uploadedAt))
      .map((v) => ({
        id: v.id,
        name: v.name,
        status: statusOf(v),
        durationSec: v.durationSec,
        uploadedAt: v.uploadedAt,
        chatId: v.chatId,
        chatTitle: chats().get(v.chatId)?.title ?? null,
      }));
    sendJson(res, 200, { videos: list });
  }, { auth: true });

  // The assistant picks an action from a few words of the message.
  router.add('POST', '/api/dashboard-chats/:id/assistant', ({ res, params, json }) => {
    if (!chatOf(res, params.id)) return;
    const message = String(json?.message || '').trim();
    const lower = message.toLowerCase();
    let action;
    if (/\breport\b/.test(lower)) action = { type: 'report', kind: /safety/.test(lower) ? 'safety' : 'general' };
    else if (/\bsummar/.test(lower)) action = { type: 'summary' };
    else if (/\bcameras?\b/.test(lower)) action = { type: 'cameras', question: message };
    else if (/\?$/.test(message)) action = { type: 'question', question: message };
    else if (json?.context?.videoReady) action = { type: 'search', query: message };
    else action = { type: 'reply', message: 'Add a video and I can look through it for you.', suggestions: [{ label: 'Upload a video', action: 'upload' }] };
    sendJson(res, 200, { ok: true, action });
  }, { auth: true });

  router.add('POST', '/api/dashboard-chats/:id/title', ({ res, params, json }) => {
    if (!chatOf(res, params.id)) return;
    const words = String(json?.message || '').replace(/[^\p{L}\p{N} ]/gu, ' ').trim().split(/\s+/).slice(0, 5).join(' ');
    sendJson(res, 200, { title: words ? words[0].toUpperCase() + words.slice(1) : 'Video chat' });
  }, { auth: true });

  router.add('POST', '/api/indexes/:id/search', ({ res, params, json }) => {
    if (!json || typeof json.query !== 'string' || !json.query.trim()) return sendError(res, 400, 'Send a query.');
    const results = indexVideos(params.id)
      .filter((v) => statusOf(v) === 'READY' && (json.videoId === undefined || json.videoId === v.id))
      .flatMap((v) => [
        { videoId: v.id, videoTitle: v.name, startSec: 0.5, endSec: 2.5, score: 0.87, snippet: `A moment that matches "${json.query}".` },
        { videoId: v.id, videoTitle: v.name, startSec: 2, endSec: null, score: 0.41, snippet: null },
      ])
      .filter((r) => (json.minScore === undefined || r.score >= json.minScore) &&
        (json.fromSec === undefined || (r.endSec ?? r.startSec + 10) >= json.fromSec) &&
        (json.toSec === undefined || r.startSec <= json.toSec));
    sendJson(res, 200, { results });
  }, { auth: true });

  router.add('POST', '/api/videos/:id/chat', ({ res, params, json }) => {
    const video = store().videos.get(params.id);
    if (!video || statusOf(video) !== 'READY') return sendError(res, 404, 'This video is not ready.', 'not_found');
    sendJson(res, 200, {
      answer: `In ${video.name}, a white dot moves across a dark frame (asked: ${String(json?.question || '')}).`,
      clips: [{ start: 1, end: 3, score: 0.8 }],
    });
  }, { auth: true });

  router.add('POST', '/api/indexes/:id/analyze', ({ res, params, json }) => {
    const video = store().videos.get(json?.videoId);
    if (!video || video.indexId !== params.id || statusOf(video) !== 'READY') return sendError(res, 404, 'This video is not ready.', 'not_found');
    const prompt = typeof json.prompt === 'string' ? json.prompt : '';
    const response = /structured report/i.test(prompt)
      ? [
          '## Overview',
          `${video.name} shows a dark frame with a single white dot.`,
          '',
          '## Key events',
          '| Time | Event | People/objects involved |',
          '| --- | --- | --- |',
          '| 0:01 | The dot starts to move | Dot |',
          '| 0:03 | The dot leaves the frame | Dot |',
          '',
          '## Observations',
          '- Nothing else is visible.',
          '',
          '## Recommended follow-ups',
          '1. None.',
        ].join('\n')
      : `${video.name} is a short clip of a white dot on a dark background.`;
    sendJson(res, 200, { response });
  }, { auth: true });
}

module.exports = { register };
