// Internal pieces of the Linux backend.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/command_channel.h"
#include "shell/config.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gpu.h"
#include "shell/loopback_server.h"
#include "shell/scheme.h"

namespace shell::gtk {

// The variables this program put in its environment at start-up for WebKit's processes (those
// the user had not set): programs of the user's own are started without them.
std::vector<std::string> web_process_variables();

// Runs `work` on the GTK main loop, in the order posted. Callable from any thread.
void post(std::function<void()> work);

// Everything the backend keeps for the life of the loop.
struct Runtime {
  App* app = nullptr;
  const Config* config = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GtkWidget* window = nullptr;  // GTK owns its top-level windows; the window owns the view
  WebKitWebView* view = nullptr;
  std::string app_origin;  // "velmora://localhost"
  std::unique_ptr<CommandChannel> channel;
  std::unique_ptr<LoopbackServer> media;
  std::string csp;
  RunEventCallback on_event;  // the program's, for the life of the loop
  int exit_code = 0;
  bool loop_running = false;
};

Runtime& runtime();

// Platform services for `App`.
std::unique_ptr<Platform> make_platform();
// Channel messages go to the page.
std::shared_ptr<ChannelSink> make_channel_sink();

// Custom URL schemes on the web context.
void register_page_scheme(WebKitWebContext* context);
void register_ipc_scheme(WebKitWebContext* context);
// The page's message handler of the command channel, on the view's content manager.
void register_message_handler(WebKitUserContentManager* content);
void register_handler_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

// Folders of this application: $XDG_DATA_HOME/<identifier>, $XDG_CACHE_HOME/<identifier>.
std::filesystem::path data_dir(const std::string& identifier);
std::filesystem::path cache_dir(const std::string& identifier);

// One instance per user data folder: true when this process is the first (or cannot tell);
// otherwise the first instance has been asked to present its window.
bool claim_single_instance(const std::string& identifier, const std::filesystem::path& data_dir);

// Takes drags of files from other programs off `view` and reports them to `handler`.
void attach_file_drag(WebKitWebView* view, FileDragHandler handler);

// Shows a notification through the desktop's notification service on the session bus
// (org.freedesktop.Notifications), on the main thread without waiting for the service: `done`
// is called there once it has answered, with the bus's description when it failed. The
// service's capabilities are asked once per run.
void send_notification(const std::string& app_name, std::string_view title, std::string_view body,
                       std::function<void(std::expected<void, std::string>)> done);

// The GPU choice for this machine, then its two halves: the renderer's environment (before GTK
// starts) and the view's settings.
GpuChoice gpu_choice();
void apply_renderer_environment(const GpuChoice& choice);
void apply_view_settings(const GpuChoice& choice, WebKitSettings* settings);

// Watches that the view's web content still answers, and ends it when it stops for good
// (shell/web_watchdog.h); `web_content_restarted` tells it a new web process took over, and
// `web_content_heard` that the page sent a message of its own.
void watch_web_content(WebKitWebView* view);
void web_content_restarted();
void web_content_heard();

// Label of a web view ("main" for the window's view, empty for any other).
std::string label_of(WebKitWebView* view);

}  // namespace shell::gtk
