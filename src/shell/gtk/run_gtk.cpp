// The event loop, the window and its web view.
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "build_config.h"
#include "shell/builder.h"
#include "shell/csp.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/page_interface.h"

namespace shell {

namespace {

std::string g_executable;
std::vector<std::string> g_arguments;

}  // namespace

void save_executable_path(const char* argv0) {
  char resolved[4096];
  const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) {
    resolved[n] = '\0';
    g_executable = resolved;
  } else if (argv0) {
    g_executable = argv0;
  }
}

namespace gtk {
namespace {

// WebKitGTK's DMA-BUF renderer shows a blank window with NVIDIA's driver under X11.
void avoid_blank_window_on_nvidia() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const bool x11 = (session && std::strcmp(session, "x11") == 0) ||
                   (!std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY"));
  struct stat st {};
  if (x11 && ::stat("/sys/module/nvidia", &st) == 0) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// Without a GPU render node, GL is a software rasteriser: composited layers then cost memory
// (and the rasteriser's JIT) and gain nothing, so the view paints without them.
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

bool own_page(const char* uri) { return uri && g_str_has_prefix(uri, (runtime().app_origin + "/").c_str()); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (own_page(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit's default
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // WebKitGTK leaves the view empty; the reloaded page reports the restart itself.
  webkit_web_view_reload(view);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  runtime().app->exit(0);
  return TRUE;
}

// Closing the page (scripted or by automation) ends the program like closing the window.
void on_view_close(WebKitWebView*, gpointer) { runtime().app->exit(0); }

gboolean on_signal(gpointer) {
  runtime().app->exit(0);
  return G_SOURCE_CONTINUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return runtime().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, runtime().config->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void set_window_icon(GtkWindow* window, const Config& config) {
  if (config.window_icon.empty()) return;
  GInputStream* stream = g_memory_input_stream_new_from_data(
      config.window_icon.data(), static_cast<gssize>(config.window_icon.size()), nullptr);
  if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  g_object_unref(stream);
}

}  // namespace
}  // namespace gtk

std::expected<int, std::string> Builder::run(const Config& config, RunEventCallback on_event) {
  using namespace gtk;
  set_thread_name("main");
  ::signal(SIGPIPE, SIG_IGN);
  // Large bodies (recorded pieces, media) are mapped and unmapped on their own, so memory goes
  // back to the system when they are freed instead of staying in a worker thread's arena.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  avoid_blank_window_on_nvidia();
  g_set_prgname(config.package_name.c_str());
  g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("no display"));

  const auto data = gtk::data_dir(config.identifier);
  if (!claim_single_instance(config.identifier, data)) return 0;

  auto& rt = runtime();
  rt.config = &config;
  rt.app_origin = "velmora://localhost";
  auto app = std::make_unique<App>(make_platform(), data, gtk::cache_dir(config.identifier));
  rt.app = app.get();
  for (auto& manage : managed_) manage(app->state());

  // Media elements reach the custom schemes through the loopback endpoint.
  std::map<std::string, SchemeHandler> media_handlers = schemes_;
  media_handlers["asset"] = serve_asset;
  rt.media = std::make_unique<LoopbackServer>(*app, media_handlers);
  if (!rt.media->start()) return std::unexpected(std::string("no loopback socket for media"));
  rt.csp = csp_text(config, rt.media->origin());

  const std::string key = random_key();
  rt.channel =
      std::make_unique<CommandChannel>(*app, config, key, rt.app_origin, commands_, make_channel_sink());

  // The web context keeps the page's storage under our own folders.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data / "webview").c_str(), "base-cache-directory",
      (app->cache_dir() / "webview").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context);
  register_ipc_scheme(context);
  register_handler_scheme(context, "asset", serve_asset);
  for (const auto& [scheme, handler] : schemes_) register_handler_scheme(context, scheme, handler);
  if constexpr (velmora::build::kAutomation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = page_interface_script(key, rt.media->base());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  rt.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         velmora::build::kAutomation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(rt.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(rt.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(rt.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(rt.view, "close", G_CALLBACK(on_view_close), nullptr);

  rt.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(rt.window);
  gtk_window_set_title(window, config.window.title.c_str());
  gtk_window_set_default_size(window, config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(window, config);
  gtk_container_add(GTK_CONTAINER(rt.window), GTK_WIDGET(rt.view));
  g_signal_connect(rt.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_widget_show_all(rt.window);
  gtk_window_present(window);

  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_signal, nullptr);

  // The window starts loading its page, then the setup hook runs, then the loop.
  webkit_web_view_load_uri(rt.view, (rt.app_origin + "/" + config.window.page).c_str());
  if (setup_) {
    if (auto result = setup_(*app); !result) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   result.error().c_str());
      std::abort();
    }
  }
  if (on_event) on_event(*app, RunEvent::kReady);
  rt.loop_running = true;
  gtk_main();
  rt.loop_running = false;
  if (on_event) on_event(*app, RunEvent::kExit);

  const int code = rt.exit_code;
  if (app->restart_requested() && !g_executable.empty()) {
    std::vector<char*> argv;
    argv.push_back(g_executable.data());
    argv.push_back(nullptr);
    ::execv(g_executable.c_str(), argv.data());
  }
  // Tasks and media connections may still run on their threads: the application and its
  // state stay alive until the process ends.
  (void)app.release();
  return code;
}

}  // namespace shell
