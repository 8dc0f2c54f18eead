'use strict';
// Chats and their messages, kept in memory.

const crypto = require('node:crypto');
const { sendJson, sendError } = require('../lib/http');

const MAX_BATCH = 40;

function makeStore() {
  const chats = new Map(); // id -> {id, title, updatedAt, status, indexId, messages: Map(seq -> message)}
  return {
    chats,
    entry(chat) {
      return { id: chat.id, title: chat.title, updatedAt: chat.updatedAt, status: chat.status };
    },
    list() {
      return [...chats.values()].sort((a, b) => b.updatedAt.localeCompare(a.updatedAt)).map((c) => this.entry(c));
    },
  };
}

function register(router, { state }) {
  const store = () => state.area('chats', makeStore);

  router.add('GET', '/api/dashboard-chats', ({ res }) => sendJson(res, 200, { chats: store().list() }), { auth: true });

  router.add('POST', '/api/dashboard-chats', ({ res, json }) => {
    if (json === undefined || typeof json !== 'object' || json === null) return sendError(res, 400, 'Send a JSON object.');
    if (json.title !== undefined && typeof json.title !== 'string') return sendError(res, 400, 'The title must be text.');
    const chat = {
      id: `chat_${crypto.randomBytes(6).toString('hex')}`,
      title: (json.title || '').trim().slice(0, 120) || 'New chat',
      updatedAt: new Date().toISOString(),
      status: 'idle',
      indexId: null,
      messages: new Map(),
    };
    store().chats.set(chat.id, chat);
    sendJson(res, 200, { chat: store().entry(chat) });
  }, { auth: true });

  router.add('GET', '/api/dashboard-chats/:id', ({ res, params }) => {
    const chat = store().chats.get(params.id);
    if (!chat) return sendError(res, 404, 'This chat no longer exists.', 'not_found');
    const messages = [...chat.messages.values()].sort((a, b) => a.seq - b.seq);
    sendJson(res, 200, { chat: { ...store().entry(chat), messages, indexId: chat.indexId } });
  }, { auth: true });

  router.add('PATCH', '/api/dashboard-chats/:id', ({ res, params, json }) => {
    const chat = store().chats.get(params.id);
    if (!chat) return sendError(res, 404, 'This chat no longer exists.', 'not_found');
    if (!json || typeof json.title !== 'string' || !json.title.trim()) return sendError(res, 400, 'Give the chat a title.');
    chat.title = json.title.trim().slice(0, 120);
    chat.updatedAt = new Date().toISOString();
    sendJson(res, 200, { chat: store().entry(chat) });
  }, { auth: true });

  router.add('DELETE', '/api/dashboard-chats/:id', ({ res, params }) => {
    if (!store().chats.delete(params.id)) return sendError(res, 404, 'This chat no longer exists.', 'not_found');
    sendJson(res, 200, { ok: true });
  }, { auth: true });

  router.add('PUT', '/api/dashboard-chats/:id/messages', ({ res, params, json }) => {
    const chat = store().chats.get(params.id);
    if (!chat) return sendError(res, 404, 'This chat no longer exists.', 'not_found');
    if (!json || !Array.isArray(json.messages)) return sendError(res, 400, 'Send a list of messages.');
    if (json.messages.length > MAX_BATCH) return sendError(res, 413, 'Too many messages at once.');
    for (const m of json.messages) {
      if (!m || !Number.isInteger(m.seq) || m.seq < 0 || typeof m.role !== 'string' || typeof m.content !== 'object')
        return sendError(res, 400, 'A message needs seq, role and content.');
    }
    for (const m of json.messages) chat.messages.set(m.seq, { seq: m.seq, role: m.role, content: m.content });
    chat.updatedAt = new Date().toISOString();
    sendJson(res, 200, { ok: true });
  }, { auth: true });
}

module.exports = { register, makeStore };
