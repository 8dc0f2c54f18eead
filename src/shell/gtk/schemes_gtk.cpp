// WebKit URI scheme requests bridged to the shell's scheme handlers, the page's own origin
// (the embedded asset table) and the command channel.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <cstdlib>

#include "shell/assets.h"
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

// A responder callable from any thread; an answer from another thread is handed to the main
// loop, and the request's reference always travels with the answer, so WebKit's object is
// only ever released on the main thread.
SchemeResponder responder_for(WebKitURISchemeRequest* request) {
  struct Pending {
    explicit Pending(WebKitURISchemeRequest* r) : request(RequestPtr::ref(r)) {}
    ~Pending() {
      // Dropped without an answer: fail the load instead of leaving it hanging.
      if (answered.exchange(true)) return;
      post([request = std::move(request)]() mutable {
        Response r;
        r.status = 500;
        finish(std::move(request), std::move(r));
      });
    }
    RequestPtr request;
    std::atomic<bool> answered{false};
  };
  auto pending = std::make_shared<Pending>(request);
  return [pending](Response response) {
    if (pending->answered.exchange(true)) return;
    RequestPtr req = std::move(pending->request);
    if (on_main_thread()) return finish(std::move(req), std::move(response));
    auto shared = std::make_shared<Response>(std::move(response));
    post([req = std::move(req), shared]() mutable { finish(std::move(req), std::move(*shared)); });
  };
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

struct BodyRead {
  RequestPtr request;
  GObjectPtr<GInputStream> stream;
  IpcRequest ipc;
  char buffer[64 * 1024];
};

// Request bodies larger than this are refused rather than held in memory.
constexpr size_t kMaxIpcBody = 512u * 1024 * 1024;

void dispatch(std::unique_ptr<BodyRead> read) {
  auto reply = responder_for(read->request.get());
  IpcRequest ipc = std::move(read->ipc);
  read.reset();
  runtime().channel->handle(std::move(ipc), reply);
}

// A body that cannot be read, or is larger than the limit, fails the request: nothing runs.
void refuse_body(std::unique_ptr<BodyRead> read) {
  const GErrorPtr failure(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request body unreadable"));
  webkit_uri_scheme_request_finish_error(read->request.get(), failure.get());
}

// Adds `n` bytes read into the buffer; false when the body would grow past the limit.
bool take_chunk(BodyRead& read, gssize n) {
  if (read.ipc.body.size() + static_cast<size_t>(n) > kMaxIpcBody) return false;
  read.ipc.body.append(read.buffer, static_cast<size_t>(n));
  return true;
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data);

// The read in flight owns `read` until its callback takes it back.
void read_next_chunk(std::unique_ptr<BodyRead> read) {
  BodyRead* in_flight = read.release();
  g_input_stream_read_async(in_flight->stream.get(), in_flight->buffer, sizeof in_flight->buffer,
                            G_PRIORITY_DEFAULT, nullptr, on_body_chunk, in_flight);
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  guarded([&] {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n == 0) return dispatch(std::move(read));
    if (n < 0 || !take_chunk(*read, n)) return refuse_body(std::move(read));
    read_next_chunk(std::move(read));
  });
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
    // Known lengths are reserved at once, so a large body is not copied while it grows.
    if (auto length = find_header(read->ipc.headers, "content-length")) {
      const unsigned long long n = std::strtoull(std::string(*length).c_str(), nullptr, 10);
      if (n > 0 && n <= kMaxIpcBody) read->ipc.body.reserve(static_cast<size_t>(n));
    }
    read->stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!read->stream) return dispatch(std::move(read));
    // A body held in memory is read at once; anything else without blocking the loop.
    if (G_IS_MEMORY_INPUT_STREAM(read->stream.get())) {
      for (;;) {
        const gssize n =
            g_input_stream_read(read->stream.get(), read->buffer, sizeof read->buffer, nullptr, nullptr);
        if (n == 0) return dispatch(std::move(read));
        if (n < 0 || !take_chunk(*read, n)) return refuse_body(std::move(read));
      }
    }
    read_next_chunk(std::move(read));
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
