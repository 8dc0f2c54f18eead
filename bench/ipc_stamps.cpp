// Native time stamps of command-channel requests, for the benchmarks: preloaded into the app or
// the bare window (LD_PRELOAD), it wraps the handler that the program registers for the "ipc"
// scheme, and watches the page's messages to a message handler with replies, and stamps each
// request or message when it reaches the program and when the program answers it.
// Both programs are measured by the same code in the same place, at the clock's resolution
// (page clocks tick in whole milliseconds).
//
// The stamps go to the file named by BENCH_IPC_STAMPS, mapped shared, so a reader sees them at
// once: a 64-bit count, the longest stall of the main loop so far in nanoseconds (a reader may
// write 0 there to start a new measure), then one {nanoseconds, kind} pair of 64-bit values per
// stamp (kind 1: request or message arrived, 2: answered). Without the variable nothing is
// stamped and nothing runs.
//
// SIGUSR2 asks the web context for a full collection of the page's JavaScript objects, so the
// driver can tell garbage that waits for a collection from memory that stays.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kCapacity = 1u << 20;

struct Stamp {
  uint64_t ns;
  uint64_t kind;
};

struct Log {
  std::atomic<uint64_t> count;
  std::atomic<uint64_t> longest_stall_ns;
  Stamp stamps[kCapacity];
};

Log* log_file() {
  static Log* log = []() -> Log* {
    const char* path = std::getenv("BENCH_IPC_STAMPS");
    if (!path) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(Log)) != 0) return nullptr;
    void* mapped = ::mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<Log*>(mapped);
  }();
  return log;
}

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void stamp(uint64_t kind) {
  Log* log = log_file();
  if (!log) return;
  const uint64_t at = log->count.load(std::memory_order_relaxed);
  if (at >= kCapacity) return;
  log->stamps[at] = {now_ns(), kind};
  log->count.store(at + 1, std::memory_order_release);
}

// Ticks every 2 ms on the main loop; a late tick is a stall of the loop (nothing drawn).
constexpr guint kTickMs = 2;

gboolean tick(gpointer) {
  static uint64_t last = now_ns();
  const uint64_t now = now_ns();
  const uint64_t stall = now - last > kTickMs * 1000000u ? now - last - kTickMs * 1000000u : 0;
  last = now;
  Log* log = log_file();
  if (log && stall > log->longest_stall_ns.load(std::memory_order_relaxed))
    log->longest_stall_ns.store(stall, std::memory_order_relaxed);
  return G_SOURCE_CONTINUE;
}

bool is_ipc(WebKitURISchemeRequest* request) {
  using GetScheme = const gchar* (*)(WebKitURISchemeRequest*);
  static auto get_scheme =
      reinterpret_cast<GetScheme>(dlsym(RTLD_NEXT, "webkit_uri_scheme_request_get_scheme"));
  const gchar* scheme = get_scheme ? get_scheme(request) : nullptr;
  return scheme && std::strcmp(scheme, "ipc") == 0;
}

WebKitURISchemeRequestCallback g_ipc_handler = nullptr;

void stamped_ipc_handler(WebKitURISchemeRequest* request, gpointer data) {
  stamp(1);
  g_ipc_handler(request, data);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

gboolean stamp_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  stamp(1);
  return FALSE;  // the program's own handler answers
}

gboolean collect_garbage(gpointer context) {
  using Collect = void (*)(WebKitWebContext*);
  static auto collect = next<Collect>("webkit_web_context_garbage_collect_javascript_objects");
  if (collect) collect(static_cast<WebKitWebContext*>(context));
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" {

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer data,
                                            GDestroyNotify destroy) {
  using Register =
      void (*)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer, GDestroyNotify);
  static auto original = next<Register>("webkit_web_context_register_uri_scheme");
  if (std::strcmp(scheme, "ipc") == 0) {
    g_ipc_handler = callback;
    callback = stamped_ipc_handler;
    using AddSignal = guint (*)(gint, GSourceFunc, gpointer);
    using AddTimeout = guint (*)(guint, GSourceFunc, gpointer);
    static auto add_signal = next<AddSignal>("g_unix_signal_add");
    static auto add_timeout = next<AddTimeout>("g_timeout_add");
    if (log_file() && add_signal) add_signal(SIGUSR2, collect_garbage, context);
    if (log_file() && add_timeout) add_timeout(kTickMs, tick, nullptr);
  }
  original(context, scheme, callback, data, destroy);
}

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(
    WebKitUserContentManager* manager, const char* name, const char* world_name) {
  using Register = gboolean (*)(WebKitUserContentManager*, const char*, const char*);
  using Connect = gulong (*)(gpointer, const gchar*, GCallback, gpointer, GClosureNotify, GConnectFlags);
  static auto original =
      next<Register>("webkit_user_content_manager_register_script_message_handler_with_reply");
  static auto connect = next<Connect>("g_signal_connect_data");
  const gboolean registered = original(manager, name, world_name);
  // Connected before the program's own handler, which the program connects after registering.
  const std::string signal = std::string("script-message-with-reply-received::") + name;
  if (registered)
    connect(manager, signal.c_str(), G_CALLBACK(stamp_message), nullptr, nullptr, GConnectFlags{});
  return registered;
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  using Return = void (*)(WebKitScriptMessageReply*, JSCValue*);
  static auto original = next<Return>("webkit_script_message_reply_return_value");
  stamp(2);
  original(reply, value);
}

void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply, const char* message) {
  using Return = void (*)(WebKitScriptMessageReply*, const char*);
  static auto original = next<Return>("webkit_script_message_reply_return_error_message");
  stamp(2);
  original(reply, message);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  using Finish = void (*)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);
  static auto original = next<Finish>("webkit_uri_scheme_request_finish_with_response");
  if (is_ipc(request)) stamp(2);
  original(request, response);
}

void webkit_uri_scheme_request_finish_error(WebKitURISchemeRequest* request, GError* error) {
  using Finish = void (*)(WebKitURISchemeRequest*, GError*);
  static auto original = next<Finish>("webkit_uri_scheme_request_finish_error");
  if (is_ipc(request)) stamp(2);
  original(request, error);
}

}  // extern "C"
