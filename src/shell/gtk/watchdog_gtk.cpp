// The watchdog of the window's web content (shell/web_watchdog.h) on the main loop: it hears
// WebKit's reports, asks the page in a script world of its own, and ends web content that has
// stopped answering; the view then shows its page again as after a crash.
#include <optional>

#include "shell/builder.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"
#include "shell/web_watchdog.h"

namespace shell::gtk {

namespace {

// How often the watchdog looks; it asks the page a question at most every other look, so an
// idle window wakes for it a few times a minute, and a page that stopped answering is ended
// 30 to 35 s after the first question it left unanswered.
constexpr unsigned kLookSeconds = 5;
constexpr char kProbeWorld[] = "velmora-watchdog";

std::optional<WebWatchdog>& watchdog() {
  static std::optional<WebWatchdog> w;
  return w;
}

WebWatchdog::Clock::time_point now() { return WebWatchdog::Clock::now(); }

void on_probe_answered(GObject* view, GAsyncResult* result, gpointer id) {
  guarded([&] {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    if (auto& w = watchdog()) w->probe_answered(GPOINTER_TO_SIZE(id), now());
  });
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer) {
  guarded([&] {
    if (auto& w = watchdog())
      w->responsive(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)), now());
  });
}

void on_print_operation_gone(gpointer, GObject*) {
  guarded([] {
    if (auto& w = watchdog()) w->printing(false, now());
  });
}

// The page's window.print() waits, in the web process, for the print dialog WebKit shows after
// this signal (and for the printing when the user prints); the operation lives until then.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  guarded([operation] {
    if (auto& w = watchdog()) w->printing(true, now());
    g_object_weak_ref(G_OBJECT(operation), on_print_operation_gone, nullptr);
  });
  return FALSE;  // WebKit's own print dialog
}

gboolean on_look(gpointer data) {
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
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_web_content(WebKitWebView* view) {
  watchdog().emplace(now());
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_timeout_add_seconds(kLookSeconds, on_look, view);
}

void web_content_restarted() {
  if (auto& w = watchdog()) w->restarted(now());
}

}  // namespace shell::gtk
