// The watchdog of the window's web content (shell/web_watchdog.h) on the main loop: it hears
// WebKit's reports, asks the page in a script world of its own, and ends web content that has
// stopped answering; the view then shows its page again as after a crash.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "shell/builder.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"
#include "shell/web_watchdog.h"

namespace shell::gtk {

namespace {

// The watchdog looks only when it has something to do (`WebWatchdog::due`), on a timer of whole
// seconds that the main loop wakes for together with its other such timers: a page that talks
// is never asked, a quiet one every 25 s, and a page that stopped answering is ended 30 to 31 s
// after the first question it left unanswered. Each question costs the app's process a script
// value for its answer, and with it the script engine's start and its allocator's work.
constexpr char kProbeWorld[] = "velmora-watchdog";

std::optional<WebWatchdog>& watchdog() {
  static std::optional<WebWatchdog> w;
  return w;
}

WebKitWebView*& watched_view() {
  static WebKitWebView* view = nullptr;
  return view;
}

guint& look_source() {
  static guint id = 0;
  return id;
}

WebWatchdog::Clock::time_point now() { return WebWatchdog::Clock::now(); }

gboolean on_look(gpointer data);

// Sets the one timer to the watchdog's next due moment (none after an end).
void look_when_due() {
  if (look_source()) g_source_remove(std::exchange(look_source(), 0));
  auto& w = watchdog();
  if (!w || !watched_view()) return;
  const auto due = w->due();
  if (!due) return;
  const auto wait = std::chrono::ceil<std::chrono::seconds>(*due - now()).count();
  look_source() =
      g_timeout_add_seconds(static_cast<guint>(std::max<decltype(wait)>(1, wait)), on_look, watched_view());
}

void on_probe_answered(GObject* view, GAsyncResult* result, gpointer id) {
  guarded([&] {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    if (auto& w = watchdog()) w->probe_answered(GPOINTER_TO_SIZE(id), now());
    look_when_due();
  });
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer) {
  guarded([&] {
    if (auto& w = watchdog())
      w->responsive(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)), now());
    look_when_due();
  });
}

void on_print_operation_gone(gpointer, GObject*) {
  guarded([] {
    if (auto& w = watchdog()) w->printing(false, now());
    look_when_due();
  });
}

// The page's window.print() waits, in the web process, for the print dialog WebKit shows after
// this signal (and for the printing when the user prints); the operation lives until then.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  guarded([operation] {
    if (auto& w = watchdog()) w->printing(true, now());
    g_object_weak_ref(G_OBJECT(operation), on_print_operation_gone, nullptr);
    look_when_due();
  });
  return FALSE;  // WebKit's own print dialog
}

gboolean on_look(gpointer data) {
  look_source() = 0;  // this timer ends here; the next is set below
  guarded([view = WEBKIT_WEB_VIEW(data)] {
    auto& w = watchdog();
    if (!w) return;
    const auto at = now();
    switch (w->tick(at)) {
      case WebWatchdog::Action::kNone:
        break;
      case WebWatchdog::Action::kProbe:
        webkit_web_view_evaluate_javascript(view, "0", -1, kProbeWorld, nullptr, nullptr, on_probe_answered,
                                            GSIZE_TO_POINTER(static_cast<gsize>(w->probe())));
        break;
      case WebWatchdog::Action::kEnd: {
        auto& rt = runtime();
        note_web_content_silence(w->unanswered_for(at));
        if (rt.on_event && rt.app) rt.on_event(*rt.app, RunEvent::kWebContentEnded);
        // The view reports the end as "web-process-terminated" and loads its page again.
        webkit_web_view_terminate_web_process(view);
        break;
      }
    }
    look_when_due();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_web_content(WebKitWebView* view) {
  watchdog().emplace(now());
  watched_view() = view;
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  look_when_due();
}

void web_content_restarted() {
  if (auto& w = watchdog()) w->restarted(now());
  look_when_due();
}

void web_content_heard() {
  if (auto& w = watchdog()) w->heard(now());
  look_when_due();
}

}  // namespace shell::gtk
