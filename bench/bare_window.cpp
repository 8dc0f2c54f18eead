// The reference of the benchmarks: a bare GTK 3 + WebKitGTK 4.1 window showing one small page
// from a custom scheme, with one `ipc://` handler that reads each request's body and answers a
// small JSON text. It paints the way the app does (the shell's GPU choice) and, like the app's
// test builds, lets WebDriver drive it, so the benchmark driver can run the same page scripts in
// both. Nothing else: no state, no checks, no embedded assets.
//
//   bare_window [--calls ORIGIN CA_PEM_FILE TOKEN]
//
// With --calls the page makes the service calls the signed-in app makes at home on its own:
// the open alerts every 20 s and the camera list every 60 s, each at once too. Each goes to the
// handler as a request to `ipc://localhost/api/...`, which makes the GET to ORIGIN with libcurl
// on a task thread, a new transfer (and so a new connection) each time, and answers the
// service's body with its status.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "build_config.h"
#include "service_get.h"
#include "shell/gtk/gtk_internal.h"

namespace {

constexpr const char* kOrigin = "bare://localhost";

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Bare window</title>
<style>body { font: 16px sans-serif; margin: 48px; color: #1f2328; }</style></head>
<body><h1>Bare window</h1><p>One page from a custom scheme and one command handler.</p></body>
</html>
)HTML";

// The same calls as the app's page: see web/src/alerts/alerts.ts and web/src/cameras/CameraHost.tsx.
constexpr const char* kCallsScript = R"JS(<script>
const call = (path) => fetch('ipc://localhost' + path).then((r) => r.json()).catch(() => null);
const every = (path, ms) => { call(path); setInterval(() => call(path), ms); };
every('/api/cameras/alerts?status=open&limit=20', 20000);
every('/api/cameras', 60000);
</script>
)JS";

WebKitWebView* g_view = nullptr;

// The service the calls go to, set by --calls.
struct Service {
  std::string origin;
  std::string ca;
  std::string authorization;
};
Service* g_service = nullptr;

void answer(WebKitURISchemeRequest* request, GBytes* body, const char* type, guint status = 200) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "access-control-allow-origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
  std::string page = kPage;
  if (g_service) page.insert(page.rfind("</body>"), kCallsScript);
  GBytes* body = g_bytes_new(page.data(), page.size());
  answer(request, body, "text/html");
  g_bytes_unref(body);
}

struct ServiceCall {
  std::string url;
  std::string body;
  long status = 0;
};

void call_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* call = static_cast<ServiceCall*>(data);
  curl_slist* headers = curl_slist_append(nullptr, g_service->authorization.c_str());
  bench::ServiceAnswer answer =
      bench::service_get(call->url, g_service->ca, headers, "VelmoraDesktop/bench-bare");
  curl_slist_free_all(headers);
  call->status = answer.status;
  call->body = std::move(answer.body);
  g_task_return_boolean(task, TRUE);
}

void on_service_answer(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* call = static_cast<ServiceCall*>(g_task_get_task_data(G_TASK(result)));
  // No answer at all (no connection, say) is a bad gateway, as the page sees it.
  GBytes* body = g_bytes_new(call->body.data(), call->body.size());
  answer(request, body, "application/json", call->status ? static_cast<guint>(call->status) : 502);
  g_bytes_unref(body);
  g_object_unref(request);
}

// A GET of the service for `ipc://localhost/api/...`: only there, and only with --calls.
bool service_call(WebKitURISchemeRequest* request) {
  constexpr std::string_view handler = "ipc://localhost";
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view path = uri.substr(std::min(uri.size(), handler.size()));
  if (!g_service || !uri.starts_with(handler) || !path.starts_with("/api/")) return false;
  auto* call = new ServiceCall{g_service->origin + std::string(path)};
  GTask* task = g_task_new(nullptr, nullptr, on_service_answer, g_object_ref(request));
  g_task_set_task_data(task, call, [](gpointer data) { delete static_cast<ServiceCall*>(data); });
  g_task_run_in_thread(task, call_in_thread);
  g_object_unref(task);
  return true;
}

// The plain GIO way to take a whole body: splice it into a growing memory stream.
void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  GOutputStream* sink = G_OUTPUT_STREAM(source);
  const gssize n = g_output_stream_splice_finish(sink, result, nullptr);
  char reply[64];
  const int length = std::snprintf(reply, sizeof reply, "{\"received\":%zd}", n < 0 ? gssize{-1} : n);
  GBytes* body = g_bytes_new(reply, static_cast<gsize>(length));
  answer(request, body, "application/json");
  g_bytes_unref(body);
  g_object_unref(sink);
  g_object_unref(request);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  if (service_call(request)) return;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    GBytes* empty = g_bytes_new_static("{\"received\":0}", 14);
    answer(request, empty, "application/json");
    g_bytes_unref(empty);
    return;
  }
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, G_PRIORITY_DEFAULT, nullptr,
                               on_body_read, g_object_ref(request));
  g_object_unref(body);
}

void register_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback callback) {
  webkit_web_context_register_uri_scheme(context, scheme, callback, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const shell::gtk::GpuChoice gpu = shell::gtk::gpu_choice();
  shell::gtk::apply_renderer_environment(gpu);
  gtk_init(&argc, &argv);
  Service service;
  if (argc == 5 && std::string_view(argv[1]) == "--calls") {
    GError* error = nullptr;
    gchar* ca = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(argv[3], &ca, &length, &error)) {
      std::fprintf(stderr, "bare_window: %s\n", error->message);
      return 2;
    }
    service = {argv[2], std::string(ca, length), std::string("Authorization: Bearer ") + argv[4]};
    g_free(ca);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_service = &service;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bare_window [--calls ORIGIN CA_PEM_FILE TOKEN]\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_new();
  register_scheme(context, "bare", on_page);
  register_scheme(context, "ipc", on_ipc);
  if constexpr (velmora::build::kAutomation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitSettings* settings = webkit_settings_new();
  shell::gtk::apply_view_settings(gpu, settings);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                        "is-controlled-by-automation", velmora::build::kAutomation, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(g_view, "bare://localhost/index.html");
  gtk_main();
  return 0;
}
