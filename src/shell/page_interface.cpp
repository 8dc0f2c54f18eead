/*
 * Builds the script injected into the page by filling three placeholders in a fixed JavaScript
 * template with this run's key, the media base and the message handler's name, each written as a
 * JSON string literal. In the script, invoke sends a command as a posted message, or as a POST
 * body to the ipc scheme when the argument is raw bytes. An answer may name channels, each with a
 * message count, and invoke waits until `deliver` has passed that many messages to each channel
 * before it returns or throws the parsed answer. `event` hands native events to the handlers
 * registered through listen.
 */
#include "shell/page_interface.h"

#include "shell/command_channel.h"
#include "shell/json.h"

namespace shell {

namespace {

// Messages on a channel run in index order, whatever order they arrive in. If index 1 arrives
// first, it waits in `pending`. When index 0 arrives, both run, 0 then 1, `next` becomes 2, and a
// waiter with count 2 resolves. A posted reply reads as "1" for ok or anything else for failure,
// then counts such as "5=2,9=1" up to the first newline, then the answer's JSON.
constexpr const char* kScript = R"JS((function () {
  "use strict";
  if (window.__VELMORA__) return;
  const KEY = __KEY__;
  const MEDIA_BASE = __MEDIA_BASE__;
  const nativeFetch = window.fetch.bind(window);
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[__HANDLER__];
  const nativePost = handler ? handler.postMessage.bind(handler) : null;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const channels = new Map();
  const listeners = new Map();
  // Tasks outlive the page: ids start at a random point on every load, so progress of a
  // task started by an earlier load never reaches a channel of this one.
  let nextChannel = (crypto.getRandomValues(new Uint32Array(1))[0] % 0x100000) * 0x100000 + 1;
  let nextListener = 1;

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
      channels.set(this.#id, { channel: this, next: 0, pending: new Map(), waiters: [] });
    }
    get id() { return this.#id; }
    toJSON() { return "__CHANNEL__:" + this.#id; }
  }

  function deliver(id, index, json) {
    const s = channels.get(id);
    if (!s) return;
    s.pending.set(index, json);
    while (s.pending.has(s.next)) {
      const text = s.pending.get(s.next);
      s.pending.delete(s.next);
      s.next++;
      try { s.channel.onmessage(parse(text)); } catch (e) { setTimeout(() => { throw e; }); }
    }
    s.waiters = s.waiters.filter((w) => {
      if (s.next >= w.count) { w.resolve(); return false; }
      return true;
    });
  }

  // Only a channel made here (and not yet done with) gets its messages: `deliver` drops those
  // of any other id, such as a reference text the caller wrote itself. Waiting for those would
  // leave the call unanswered for good, so there is nothing to wait for.
  function waitForChannel(id, count) {
    const s = channels.get(id);
    if (!s || s.next >= count) return Promise.resolve();
    return new Promise((resolve) => s.waiters.push({ count, resolve }));
  }

  function event(name, json) {
    let payload = null;
    try { payload = parse(json); } catch (_) { return; }
    for (const l of Array.from(listeners.values())) {
      if (l.event !== name) continue;
      try { l.handler({ event: name, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  // Raw bytes go as a request body; everything else as a message, which leaves far less
  // behind in the page than a request. Either way the answer comes back as
  // { ok, counts: "id=n,..." or "", text: the answer's JSON }.
  async function sendBytes(cmd, bytes, options) {
    // Objects without a prototype: no inherited getter can look at what is sent.
    const headers = Object.create(null);
    headers["x-velmora-key"] = KEY;
    headers["content-type"] = "application/octet-stream";
    const extra = (options && options.headers) || {};
    for (const name of Object.keys(extra)) {
      const lower = name.toLowerCase();
      if (lower === "x-velmora-key" || lower === "content-type") continue;
      headers[lower] = String(extra[name]);
    }
    const init = Object.create(null);
    init.method = "POST";
    init.headers = headers;
    init.body = bytes;
    init.cache = "no-store";
    const response = await nativeFetch("ipc://localhost/" + encodeURIComponent(cmd), init);
    const text = await response.text();
    return { ok: response.ok, counts: response.headers.get("x-velmora-channels") || "", text };
  }

  async function sendMessage(cmd, args) {
    if (!nativePost) throw new Error("no message handler");
    const reply = await nativePost(KEY + "\n" + encodeURIComponent(cmd) + "\n" + stringify(args === undefined ? {} : args));
    if (typeof reply !== "string") throw new Error("no reply");
    const lineEnd = reply.indexOf("\n");
    return { ok: reply[0] === "1", counts: reply.slice(1, lineEnd), text: reply.slice(lineEnd + 1) };
  }

  async function invoke(cmd, args, options) {
    let answer;
    try {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      answer = bytes ? await sendBytes(cmd, args, options) : await sendMessage(cmd, args);
    } catch (_) {
      throw "The app could not complete the request.";
    }
    if (answer.counts) {
      const ids = [];
      await Promise.all(answer.counts.split(",").map((pair) => {
        const [id, n] = pair.split("=").map(Number);
        ids.push(id);
        return waitForChannel(id, n);
      }));
      // The call is over: later messages on its channels have nowhere to go.
      for (const id of ids) channels.delete(id);
    }
    let value;
    try { value = parse(answer.text); } catch (_) { value = answer.text; }
    if (answer.ok) return value;
    throw value;
  }

  function convertFileSrc(path, protocol) {
    return MEDIA_BASE + (protocol || "asset") + "/" + encodeURIComponent(path);
  }

  async function listen(eventName, handler) {
    await invoke("plugin:event|listen", { event: eventName });
    const id = nextListener++;
    listeners.set(id, { event: eventName, handler });
    return async function unlisten() {
      if (!listeners.delete(id)) return;
      await invoke("plugin:event|unlisten", { event: eventName });
    };
  }

  Object.defineProperty(window, "__VELMORA_IPC__", {
    value: Object.freeze({ deliver, event }),
    enumerable: false, writable: false, configurable: false,
  });
  Object.defineProperty(window, "__VELMORA__", {
    value: Object.freeze({ invoke, Channel, convertFileSrc, listen }),
    enumerable: false, writable: false, configurable: false,
  });
})();
)JS";

// Only the first occurrence is replaced, which is enough because each placeholder appears once in
// kScript. Text without `what` is left unchanged.
void replace(std::string& text, std::string_view what, const std::string& with) {
  const auto pos = text.find(what);
  if (pos != std::string::npos) text.replace(pos, what.size(), with);
}

}  // namespace

// Each value is dumped as a JSON string, so it lands in the script as a quoted, escaped literal. A
// quote or newline inside the key therefore stays part of the string and does not end it.
std::string page_interface_script(const std::string& key, const std::string& media_base) {
  std::string script = kScript;
  replace(script, "__KEY__", Json(key).dump());
  replace(script, "__MEDIA_BASE__", Json(media_base).dump());
  replace(script, "__HANDLER__", Json(std::string(kMessageHandler)).dump());
  return script;
}

}  // namespace shell
