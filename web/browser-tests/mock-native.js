// A stand-in for the shell's injected interface, run in the page before its
// scripts (as the shell does). Tests steer it through window.__mock.
// @ts-check
(() => {
  /** @type {Array<{cmd: string, args: any, options?: any, at: number}>} */
  const calls = [];
  /** @type {Record<string, Set<(e: {event: string, payload: unknown}) => void>>} */
  const listeners = {};
  /** @type {Record<string, any>} */
  const config = { commands: {}, api: {} };
  /** @type {Record<string, Array<{resolve: (v: any) => void, reject: (e: any) => void}>>} */
  const held = {};
  const port = 43117;
  const LOOPBACK = `http://127.0.0.1:${port}/tok3n`;
  let nextId = 1;

  class Channel {
    /** @param {(m: any) => void} [onmessage] */
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage || (() => undefined);
    }
  }

  /** Answers one configured outcome: {value}, {error}, {hold}, or a list used in turn. */
  function outcome(entry, key, fallback) {
    let e = entry;
    if (Array.isArray(e)) e = e.length > 1 ? e.shift() : e[0];
    if (e === undefined) return Promise.resolve(fallback);
    if (e.hold) {
      return new Promise((resolve, reject) => {
        (held[key] = held[key] || []).push({ resolve, reject });
      });
    }
    if ('error' in e) return Promise.reject(e.error);
    return Promise.resolve('value' in e ? e.value : fallback);
  }

  const DEFAULTS = {
    status: { signed_in: false, user_id: null, origin: 'https://velmora.test', version: '0.1.12', platform: 'linux' },
    sign_out: { signed_in: false, user_id: null, origin: 'https://velmora.test', version: '0.1.12', platform: 'linux' },
    local_videos: {},
    pick_videos: [],
  };

  /** @type {import('../src/bridge/velmora-native').VelmoraNative['invoke']} */
  function invoke(cmd, args, options) {
    calls.push({ cmd, args: args instanceof Uint8Array ? Array.from(args) : args, options, at: Date.now() });
    if (cmd === 'api') {
      const a = /** @type {{method: string, path: string}} */ (args);
      const key = `${a.method} ${a.path}`;
      const entry = config.api[key] ?? config.api[`${a.method} *`];
      return outcome(entry, key, { status: 200, body: '{}' }).then((r) =>
        r && typeof r.body !== 'string' ? { status: r.status, body: JSON.stringify(r.body ?? {}) } : r,
      );
    }
    return outcome(config.commands[cmd], cmd, DEFAULTS[cmd] ?? null);
  }

  /** @type {import('../src/bridge/velmora-native').VelmoraNative['listen']} */
  function listen(event, handler) {
    const set = (listeners[event] = listeners[event] || new Set());
    set.add(/** @type {any} */ (handler));
    return Promise.resolve(async () => {
      set.delete(/** @type {any} */ (handler));
    });
  }

  /** @type {import('../src/bridge/velmora-native').VelmoraNative['convertFileSrc']} */
  function convertFileSrc(path, protocol = 'asset') {
    return `${LOOPBACK}/${protocol}/${encodeURIComponent(path)}`;
  }

  /** @type {import('../src/bridge/velmora-native').VelmoraNative} */
  const native = Object.freeze({ invoke, listen, convertFileSrc, Channel: /** @type {any} */ (Channel) });

  Object.defineProperty(window, '__VELMORA__', { value: native, writable: false, configurable: false });
  Object.defineProperty(window, '__mock', {
    value: {
      calls,
      config,
      /** @param {string} cmd */
      callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
      /** @param {string} method @param {string} path */
      apiCalls: (method, path) =>
        calls.filter((c) => c.cmd === 'api' && c.args.method === method && (path === undefined || c.args.path === path)),
      /** @param {string} event @param {unknown} payload */
      emit(event, payload) {
        for (const h of listeners[event] || []) h({ event, payload });
      },
      /** Answers the oldest held call of `key`, or the one at `index` among those still held. */
      release(/** @type {string} */ key, /** @type {unknown} */ value, index = 0) {
        const [h] = (held[key] || []).splice(index, 1);
        if (h) h.resolve(value);
        return Boolean(h);
      },
      fail(/** @type {string} */ key, /** @type {unknown} */ error, index = 0) {
        const [h] = (held[key] || []).splice(index, 1);
        if (h) h.reject(error);
        return Boolean(h);
      },
      /** Sends `message` on the channel that the newest `cmd` call passed as its argument `key`. */
      send(/** @type {string} */ cmd, /** @type {string} */ key, /** @type {unknown} */ message) {
        const call = calls.filter((c) => c.cmd === cmd).at(-1);
        const channel = call && call.args ? call.args[key] : null;
        if (!(channel instanceof Channel)) return false;
        channel.onmessage(message);
        return true;
      },
      listenerCount: (/** @type {string} */ event) => (listeners[event] ? listeners[event].size : 0),
    },
  });
})();
