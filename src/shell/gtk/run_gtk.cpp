// The event loop, the window and its web view.
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.h"
#include "shell/builder.h"
#include "shell/csp.h"
#include "shell/files.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"
#include "shell/page_download.h"
#include "shell/page_interface.h"
#include "shell/permissions.h"

namespace shell {

namespace {

std::string g_executable;
// The variables prepare_process put in the environment for WebKit's processes, with their
// values: only those the user had not set.
std::vector<std::pair<std::string, std::string>> g_web_process_variables;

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

using ApplicationInfoPtr = GUniquePtr<WebKitApplicationInfo, webkit_application_info_unref>;
using UserScriptPtr = GUniquePtr<WebKitUserScript, webkit_user_script_unref>;

bool own_page(const char* uri) { return uri && g_str_has_prefix(uri, (runtime().app_origin + "/").c_str()); }

bool own_blob(const char* uri) { return uri && is_own_blob_url(uri, runtime().app_origin); }

using DownloadPtr = GObjectPtr<WebKitDownload>;

// How often the web process checks its memory use against WebKit's limits.
constexpr double kMemoryCheckSeconds = 120;

// glibc's own starting values for mapping a block on its own and for trimming a heap's top,
// held fixed (see prepare_process).
constexpr const char* kChildMallocTunables =
    "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072";

// The save dialog blocks its caller until answered, so it is awaited on a short-lived thread;
// the download waits, paused, for the answer on the main loop.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::thread([download = DownloadPtr::ref(download), name = page_download_name(suggested ? suggested : "")] {
    auto chosen = runtime().app->platform().save_file(name);
    post([download, chosen = std::move(chosen)] {
      const GCharPtr uri(chosen && !chosen->empty() ? g_filename_to_uri(chosen->c_str(), nullptr, nullptr)
                                                    : nullptr);
      if (!uri) {
        webkit_download_cancel(download.get());
        return;
      }
      // The dialog has asked about replacing an existing file.
      webkit_download_set_allow_overwrite(download.get(), TRUE);
      webkit_download_set_destination(download.get(), uri.get());
    });
  }).detach();
  return TRUE;
}

// Only files the page built itself are saved, and only where the user says.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  if (!own_blob(request ? webkit_uri_request_get_uri(request) : nullptr)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (own_page(uri)) {
        webkit_policy_decision_use(decision);
      } else if (own_blob(uri)) {
        webkit_policy_decision_download(decision);  // a file the page built, such as a report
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

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!webkit_user_media_permission_is_for_video_device(media) ||
        webkit_user_media_permission_is_for_display_device(media))
      return PermissionKind::kOtherCapture;
    return webkit_user_media_permission_is_for_audio_device(media) ? PermissionKind::kCameraWithMicrophone
                                                                   : PermissionKind::kCameraCapture;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::kDeviceInfo;
  return PermissionKind::kOther;
}

// Answers every request at once, so WebKit never shows a prompt of its own.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const std::string label = label_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  const PermissionAsk ask{.kind = kind_of(request), .webview_label = label, .page_uri = uri ? uri : ""};
  if (permission_granted(ask, runtime().app_origin)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // WebKitGTK leaves the view empty (after a crash, or the watchdog's end of content that
  // stopped answering); the reloaded page reports the restart itself.
  web_content_restarted();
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
  const ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), runtime().config->product_name.c_str());
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Puts a variable in the environment WebKit's processes inherit, unless the user set it.
// Programs of the user's own (a browser, a file's viewer) and this program started again get
// the environment without it (see web_process_variables).
void set_for_web_processes(const char* name, const char* value) {
  if (::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  g_web_process_variables.emplace_back(name, value);
}

// Settings of the whole process, made before GTK starts.
void prepare_process(const Config& config, const GpuChoice& gpu) {
  set_thread_name("main");
  ::signal(SIGPIPE, SIG_IGN);
  // Large bodies (recorded pieces, media) are mapped and unmapped on their own, so memory goes
  // back to the system when they are freed instead of staying in a worker thread's arena.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The web and network processes inherit this environment. Their media pipelines free large
  // blocks (frames, decoder buffers) on threads of their own; glibc then raises its threshold
  // for mapping a block on its own to the largest block freed, so later blocks of that size
  // come from per-thread arenas, which keep most of it once the pipeline ends. With glibc's
  // starting values held fixed, such blocks are mapped on their own and go back when freed.
  // A value the user set stays as it is.
  set_for_web_processes("GLIBC_TUNABLES", kChildMallocTunables);
  apply_renderer_environment(gpu);
  // The script engine marks its heap on one thread rather than on a helper per core: the page's
  // heap is small, and each collection otherwise starts and wakes a thread per core in the web
  // process. Read by the engine of every process WebKit starts; one set already stands.
  set_for_web_processes("JSC_numberOfGCMarkers", "1");
  g_set_prgname(config.package_name.c_str());
  g_set_application_name(config.product_name.c_str());
}

// Media elements reach the custom schemes through the loopback endpoint, so the page's policy
// names its origin.
std::expected<void, std::string> start_media_endpoint(App& app, const Config& config,
                                                      std::map<std::string, SchemeHandler> handlers) {
  auto& rt = runtime();
  handlers["asset"] = serve_asset;
  rt.media = std::make_unique<LoopbackServer>(app, std::move(handlers));
  if (!rt.media->start()) return std::unexpected(std::string("no loopback socket for media"));
  rt.csp = csp_text(config, rt.media->origin());
  return {};
}

// The web context keeps the page's storage under our own folders and answers the page's own
// origin, the command channel and every handler scheme.
GObjectPtr<WebKitWebContext> make_context_and_schemes(const App& app,
                                                      const std::map<std::string, SchemeHandler>& schemes) {
  const auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", (app.data_dir() / "webview").c_str(), "base-cache-directory",
      (app.cache_dir() / "webview").c_str(), nullptr));
  // The web process measures its memory (all of /proc/self/smaps, 10 to 14 ms of CPU) at every
  // poll of its memory pressure check, every 30 s by default, whether or not anything happens:
  // most of what an idle web view spends. The limits stay WebKit's; only the checks are
  // further apart.
  using PressureSettingsPtr = GUniquePtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
  const PressureSettingsPtr pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kMemoryCheckSeconds);
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                      "memory-pressure-settings", pressure.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
  register_page_scheme(context.get());
  register_ipc_scheme(context.get());
  register_handler_scheme(context.get(), "asset", serve_asset);
  for (const auto& [scheme, handler] : schemes) register_handler_scheme(context.get(), scheme, handler);
  if constexpr (velmora::build::kAutomation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return context;
}

// Turns on a feature WebKit keeps off by default; one this WebKit does not know stays off.
void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  using FeatureListPtr = GUniquePtr<WebKitFeatureList, webkit_feature_list_unref>;
  const FeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
}

GObjectPtr<WebKitSettings> make_view_settings(const GpuChoice& gpu) {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webrtc(settings.get(), FALSE);
  // A live feed reads every camera frame in a worker (MediaStreamTrackProcessor, with the track
  // sent to the worker); without it the page sees only the camera's latest frame and misses some.
  enable_feature(settings.get(), "MediaStreamTrackProcessing");
  // Test builds capture from WebKit's stand-in cameras, so tests need no camera of their own.
  if constexpr (velmora::build::kAutomation)
    webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
  apply_view_settings(gpu, settings.get());
  return settings;
}

// The page interface is injected into the top frame before any of the page's own scripts.
GObjectPtr<WebKitUserContentManager> make_page_interface(const std::string& key,
                                                         const std::string& media_base) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string script = page_interface_script(key, media_base);
  const UserScriptPtr user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                         nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  register_message_handler(content.get());
  return content;
}

// WebKit drops window.print() (and so "Print / PDF") on a view controlled by automation, so a
// test build marks its view so only when WebDriver drives it: WebKitWebDriver starts the program
// with the address of WebKit's inspector server in WEBKIT_INSPECTOR_SERVER.
bool driven_by_webdriver() {
  if constexpr (velmora::build::kAutomation) return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  return false;
}

// The view is floating until the window takes it.
WebKitWebView* make_view(WebKitWebContext* context, WebKitUserContentManager* content,
                         WebKitSettings* settings) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
                   settings, "is-controlled-by-automation", driven_by_webdriver() ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  return view;
}

void set_window_icon(GtkWindow* window, const Config& config) {
  if (config.window_icon.empty()) return;
  const auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      config.window_icon.data(), static_cast<gssize>(config.window_icon.size()), nullptr));
  const auto pixbuf =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
  if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

// The one window, holding `view`, shown and in front. GTK owns its top-level windows.
GtkWidget* make_window(const Config& config, WebKitWebView* view) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.window.title.c_str());
  gtk_window_set_default_size(window, config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_widget_show_all(widget);
  gtk_window_present(window);
  // Decoding the icon loads an image module: it waits until the loop has nothing else to do.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        guarded([] {
          auto& rt = runtime();
          if (rt.window) set_window_icon(GTK_WINDOW(rt.window), *rt.config);
        });
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return widget;
}

// A termination signal ends the program like closing the window.
void quit_on_signals() {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(number, on_signal, nullptr);
}

void load_page(const Config& config) {
  auto& rt = runtime();
  webkit_web_view_load_uri(rt.view, (rt.app_origin + "/" + config.window.page).c_str());
}

// Replaces this process with the program file it was started from; returns only when that
// fails, with the reason.
std::string start_again() {
  if (g_executable.empty()) return "the program's file is not known";
  std::vector<char*> argv;
  argv.push_back(g_executable.data());
  argv.push_back(nullptr);
  for (const auto& [name, value] : g_web_process_variables) ::unsetenv(name.c_str());
  ::execv(g_executable.c_str(), argv.data());
  const int failure = errno;
  // Still this program: the web processes it starts from now on get the values again.
  for (const auto& [name, value] : g_web_process_variables) ::setenv(name.c_str(), value.c_str(), 1);
  return std::strerror(failure);
}

}  // namespace

std::vector<std::string> web_process_variables() {
  std::vector<std::string> names;
  for (const auto& [name, value] : g_web_process_variables) names.push_back(name);
  return names;
}

}  // namespace gtk

std::expected<int, std::string> Builder::run(const Config& config, RunEventCallback on_event) {
  using namespace gtk;
  const GpuChoice gpu = gpu_choice();
  prepare_process(config, gpu);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("no display"));

  // The folders hold the session, the log and what the page stores: owner only, made so
  // before anything else (the web view's storage included) creates them.
  const auto data = gtk::data_dir(config.identifier);
  const auto cache = gtk::cache_dir(config.identifier);
  make_private_dir(data);
  make_private_dir(cache);
  if (!claim_single_instance(config.identifier, data)) return 0;

  auto& rt = runtime();
  rt.config = &config;
  rt.app_origin = "velmora://localhost";
  auto app = std::make_unique<App>(make_platform(), data, cache);
  rt.app = app.get();
  for (auto& manage : managed_) manage(app->state());

  if (auto started = start_media_endpoint(*app, config, schemes_); !started)
    return std::unexpected(std::move(started.error()));
  const std::string key = random_key();
  rt.channel =
      std::make_unique<CommandChannel>(*app, config, key, rt.app_origin, commands_, make_channel_sink());
  rt.channel->set_body_files(body_files_);

  rt.context = make_context_and_schemes(*app, schemes_);
  rt.view = make_view(rt.context.get(), make_page_interface(key, rt.media->base()).get(),
                      make_view_settings(gpu).get());
  rt.window = make_window(config, rt.view);
  rt.on_event = on_event;
  watch_web_content(rt.view);
  quit_on_signals();

  // The window starts loading its page, then the setup hook runs, then the loop.
  load_page(config);
  if (setup_) {
    if (auto result = setup_(*app); !result) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   result.error().c_str());
      std::abort();
    }
  }
  if (on_event) on_event(*app, RunEvent::kReady);
  // A program that could not be started again (its new file cannot be run, say) keeps its
  // window and its loop: what the exit steps undid is redone (kResumed) before whoever asked
  // for the restart hears why and tells the user.
  app->run_loop(
      [&] {
        rt.loop_running = true;
        gtk_main();
        rt.loop_running = false;
      },
      [&] {
        if (on_event) on_event(*app, RunEvent::kExit);
      },
      [&] {
        std::string why = start_again();
        if (on_event) on_event(*app, RunEvent::kResumed);
        return why;
      });

  const int code = rt.exit_code;
  // Tasks and media connections may still run on their threads: the application and its
  // state stay alive until the process ends.
  (void)app.release();
  return code;
}

}  // namespace shell
