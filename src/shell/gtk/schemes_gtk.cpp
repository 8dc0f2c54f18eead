// WebKit URI scheme requests bridged to the shell's scheme handlers, the page's own origin
// (the embedded asset table) and the command channel.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <cstdlib>

#include "shell/assets.h"
#include "shell/body_collector.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"

namespace shell::gtk {

namespace {

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    out.emplace_back(to_lower_ascii(name), value ? value : "");
  return out;
}

void free_shared_bytes(gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }

using RequestPtr = GObjectPtr<WebKitURISchemeRequest>;

// Answers `request` (main thread only); the reference is dropped here, on the main thread.
void finish(RequestPtr request, Response r) {
  GObjectPtr<GInputStream> stream;
  gint64 length = -1;
  if (r.body.is_fd()) {
    const auto known = r.body.length();
    stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(r.body.release_fd(), TRUE));
    length = known ? static_cast<gint64>(*known) : -1;
  } else {
    const std::string_view view = r.body.view();
    // The response's buffer stays alive as long as the stream reads it.
    auto holder = new std::shared_ptr<const std::string>(std::make_shared<const std::string>(view));
    const GBytesPtr bytes(
        g_bytes_new_with_free_func((*holder)->data(), (*holder)->size(), free_shared_bytes, holder));
    stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    length = static_cast<gint64>(view.size());
  }
  const auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  // Handed over whole to the response below.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    if (name == "content-type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// A one-shot answer callable from any thread. The answer reaches `finish` on the main thread
// together with `handle` (WebKit's object travels with it, so it is only ever released there);
// when every copy is dropped unanswered, `unanswered()` is sent instead, so nothing in the page
// waits forever.
template <class Handle, class Value>
std::function<void(Value)> answer_on_main(Handle handle, void (*finish)(Handle, Value),
                                          Value (*unanswered)()) {
  struct Pending {
    Pending(Handle h, void (*f)(Handle, Value), Value (*u)())
        : handle(std::move(h)), finish(f), unanswered(u) {}
    ~Pending() {
      if (answered.exchange(true)) return;
      post([handle = std::move(handle), finish = finish, unanswered = unanswered]() mutable {
        finish(std::move(handle), unanswered());
      });
    }
    Handle handle;
    void (*finish)(Handle, Value);
    Value (*unanswered)();
    std::atomic<bool> answered{false};
  };
  auto pending = std::make_shared<Pending>(std::move(handle), finish, unanswered);
  return [pending](Value value) {
    if (pending->answered.exchange(true)) return;
    Handle h = std::move(pending->handle);
    if (on_main_thread()) return pending->finish(std::move(h), std::move(value));
    auto shared = std::make_shared<Value>(std::move(value));
    post([h = std::move(h), shared, finish = pending->finish]() mutable {
      finish(std::move(h), std::move(*shared));
    });
  };
}

Response failed_load() {
  Response r;
  r.status = 500;
  return r;
}

SchemeResponder responder_for(WebKitURISchemeRequest* request) {
  return answer_on_main<RequestPtr, Response>(RequestPtr::ref(request), finish, failed_load);
}

// --- The page's own origin ---------------------------------------------------------------

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  guarded([&] {
    auto& rt = runtime();
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/" + rt.config->window.page;
    Response r;
    const Asset* asset = rt.config->assets ? rt.config->assets->find(path) : nullptr;
    std::optional<std::string> bytes = asset ? decompress(*asset) : std::nullopt;
    if (!bytes) {
      r.status = 404;
      r.headers.emplace_back("content-type", "text/plain");
      r.body = Body::bytes(std::string("Not Found"));
    } else {
      r.status = 200;
      r.headers.emplace_back("content-type", std::string(asset->mime));
      r.headers.emplace_back("content-security-policy", rt.csp);
      r.headers.emplace_back("x-content-type-options", "nosniff");
      r.body = Body::bytes(std::move(*bytes));
    }
    finish(RequestPtr::ref(request), std::move(r));
  });
}

// --- The command channel -------------------------------------------------------------------

// Request bodies held in memory that are larger than this are refused. (A command that stores
// its raw body has it written to a file instead, up to the command's own limit.)
constexpr size_t kMaxIpcBody = 512u * 1024 * 1024;
// What the main loop reads of a body itself: every small body whole, and never more, so a
// large body costs the loop no time and no copying.
constexpr size_t kMainLoopRead = 64 * 1024;

struct BodyRead {
  RequestPtr request;
  GObjectPtr<GInputStream> stream;
  IpcRequest ipc;
  BodyCollector body{kMaxIpcBody};
};

void dispatch(std::unique_ptr<BodyRead> read) {
  auto reply = responder_for(read->request.get());
  IpcRequest ipc = std::move(read->ipc);
  if (read->body.size() > 0) ipc.body = read->body.take();  // a small body, read on the loop
  read.reset();
  runtime().channel->handle(std::move(ipc), reply);
}

// A body that cannot be read, or is larger than the limit, fails the request: nothing runs.
void refuse_body(std::unique_ptr<BodyRead> read) {
  const GErrorPtr failure(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request body unreadable"));
  webkit_uri_scheme_request_finish_error(read->request.get(), failure.get());
}

enum class Progress { kEnd, kMore, kWouldBlock, kFailed };

// One read of at most `most` bytes into the body: without waiting on the main loop, blocking on
// a worker.
Progress read_some(BodyRead& read, size_t most, bool nonblocking) {
  const auto space = read.body.space();
  const size_t n_max = std::min(most, space.size());
  GErrorPtr error;
  const gssize n = nonblocking
                       ? g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(read.stream.get()),
                                                                  space.data(), n_max, nullptr, out(error))
                       : g_input_stream_read(read.stream.get(), space.data(), n_max, nullptr, out(error));
  if (n < 0)
    return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) ? Progress::kWouldBlock
                                                                            : Progress::kFailed;
  if (n == 0) return Progress::kEnd;
  return read.body.commit(static_cast<size_t>(n)) ? Progress::kMore : Progress::kFailed;
}

// The rest of a large body is read on a blocking worker; the request goes back to the main
// loop, which owns WebKit's objects, to be answered.
void read_on_worker(std::unique_ptr<BodyRead> owned) {
  BodyRead* read = owned.release();
  const bool started = runtime().app->spawn_blocking([read] {
    Progress progress = Progress::kMore;
    while (progress == Progress::kMore) progress = read_some(*read, SIZE_MAX, false);
    if (progress == Progress::kEnd) read->ipc.body = read->body.take();
    post([read, progress] {
      std::unique_ptr<BodyRead> back(read);
      if (progress == Progress::kEnd) return dispatch(std::move(back));
      refuse_body(std::move(back));
    });
  });
  // No worker to be had: the page gets the body's failure rather than no answer.
  if (!started) refuse_body(std::unique_ptr<BodyRead>(read));
}

// The body of a command that stores it is written to a file as it arrives, on a blocking
// worker; the request then goes back to the main loop. A file that cannot be made leaves the
// body to be read into memory, where the command meets the same trouble and says so.
void read_to_file(std::unique_ptr<BodyRead> owned, BodyFilePlace place) {
  BodyRead* read = owned.release();
  const bool started = runtime().app->spawn_blocking([read, place = std::move(place)] {
    auto file = BodyFile::create(place);
    Progress progress = Progress::kEnd;
    if (file) {
      const bool whole = file->fill([read](std::span<char> buffer) -> std::optional<size_t> {
        const gssize n =
            g_input_stream_read(read->stream.get(), buffer.data(), buffer.size(), nullptr, nullptr);
        if (n < 0) return std::nullopt;
        return static_cast<size_t>(n);
      });
      if (whole) {
        read->ipc.body_file = std::make_shared<BodyFile>(std::move(*file));
      } else {
        progress = Progress::kFailed;
      }
    } else {
      progress = Progress::kMore;
      while (progress == Progress::kMore) progress = read_some(*read, SIZE_MAX, false);
      if (progress == Progress::kEnd) read->ipc.body = read->body.take();
    }
    post([read, progress] {
      std::unique_ptr<BodyRead> back(read);
      if (progress == Progress::kEnd) return dispatch(std::move(back));
      refuse_body(std::move(back));
    });
  });
  if (!started) refuse_body(std::unique_ptr<BodyRead>(read));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  guarded([&] {
    auto read = std::make_unique<BodyRead>();
    read->request = RequestPtr::ref(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    read->ipc.method = method ? method : "";
    read->ipc.uri = webkit_uri_scheme_request_get_uri(request);
    read->ipc.headers = request_headers(request);
    read->ipc.webview_label = label_of(webkit_uri_scheme_request_get_web_view(request));
    read->stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!read->stream) return dispatch(std::move(read));
    if (auto place = runtime().channel->body_file_place(read->ipc))
      return read_to_file(std::move(read), *place);
    auto* pollable = G_IS_POLLABLE_INPUT_STREAM(read->stream.get())
                         ? G_POLLABLE_INPUT_STREAM(read->stream.get())
                         : nullptr;
    if (pollable && g_pollable_input_stream_can_poll(pollable)) {
      while (read->body.size() < kMainLoopRead) {
        switch (read_some(*read, kMainLoopRead - read->body.size(), true)) {
          case Progress::kEnd:
            return dispatch(std::move(read));
          case Progress::kFailed:
            return refuse_body(std::move(read));
          case Progress::kWouldBlock:
            return read_on_worker(std::move(read));
          case Progress::kMore:
            break;
        }
      }
    }
    read_on_worker(std::move(read));
  });
}

// The page's messages: argument objects and their answers. A reply is made in the context
// that WebKit made the message in; the page receives a copy of it.
struct MessageReply {
  std::shared_ptr<WebKitScriptMessageReply> reply;
  GObjectPtr<JSCContext> context;
};

void send_reply(MessageReply to, std::optional<std::string> text) {
  if (!text) return webkit_script_message_reply_return_error_message(to.reply.get(), "Forbidden");
  const GBytesPtr bytes(g_bytes_new(text->data(), text->size()));
  const auto value =
      GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(to.context.get(), bytes.get()));
  webkit_script_message_reply_return_value(to.reply.get(), value.get());
}

std::optional<std::string> no_reply() { return std::nullopt; }

// "scheme://host[:port]" of an address.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  return std::string(uri.substr(0, uri.find_first_of("/?#", scheme_end + 3)));
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
  return guarded([&] {
    auto& rt = runtime();
    // Only the page's own script sends these: it still answers.
    web_content_heard();
    PageMessage message;
    if (jsc_value_is_string(value)) {
      const GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
      message.text.assign(data ? data : "", size);
    }
    const char* uri = rt.view ? webkit_web_view_get_uri(rt.view) : nullptr;
    message.origin = origin_of(uri ? uri : "");
    message.webview_label = label_of(rt.view);
    MessageReply to{{webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref},
                    GObjectPtr<JSCContext>::ref(jsc_value_get_context(value))};
    rt.channel->handle(message, answer_on_main<MessageReply, std::optional<std::string>>(
                                    std::move(to), send_reply, no_reply));
    return TRUE;
  });
}

// --- Handler schemes ------------------------------------------------------------------------

struct HandlerEntry {
  SchemeHandler handler;
};

void on_handler_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<HandlerEntry*>(data);
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.headers = request_headers(request);
    req.webview_label = label_of(webkit_uri_scheme_request_get_web_view(request));
    entry->handler(*runtime().app, std::move(req), responder_for(request));
  });
}

void free_entry(gpointer data) { delete static_cast<HandlerEntry*>(data); }

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "velmora", on_page_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
}

void register_message_handler(WebKitUserContentManager* content) {
  const std::string name(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(),
                   G_CALLBACK(on_ipc_message), nullptr);
}

void register_ipc_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

void register_handler_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_handler_request,
                                         new HandlerEntry{std::move(handler)}, free_entry);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
