// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"

namespace shell::gtk {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr gint kCallTimeoutMs = 5000;

std::string describe(const GErrorPtr& error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error.get());
  return error->message ? error->message : "unknown error";
}

// The body may carry the service's markup when it says so; plain text must then be escaped.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

using Done = std::function<void(std::expected<void, std::string>)>;

// One notification on its way: what it shows and who hears how it went.
struct Pending {
  std::string app_name;
  std::string summary;
  std::string body;
  Done done;
};

// Whether the service takes markup in the body, once it has said; and the notifications that
// wait for that answer. Main thread only.
struct Capabilities {
  std::optional<bool> body_markup;
  bool asking = false;
  std::vector<std::unique_ptr<Pending>> waiting;
};

Capabilities& capabilities() {
  static Capabilities known;
  return known;
}

bool lists_body_markup(GVariant* reply) {
  bool markup = false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const GVariantIterPtr caps(iter);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps.get(), "&s", &cap))
    if (std::string_view(cap) == "body-markup") markup = true;
  return markup;
}

void notified(GObject* source, GAsyncResult* result, gpointer data) {
  guarded([&] {
    const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorPtr error;
    const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
    if (!reply) return pending->done(std::unexpected(describe(error)));
    pending->done({});
  });
}

void send(GDBusConnection* bus, std::unique_ptr<Pending> pending, bool body_markup) {
  if (body_markup) pending->body = escape_markup(pending->body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The floating argument is consumed by the call.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "",
                                      pending->summary.c_str(), pending->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, kName, kPath, kName, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, notified, pending.release());
}

// The service's answer to "GetCapabilities": kept for the rest of the run when it came; the
// waiting notifications go out either way.
void answered_capabilities(GObject* source, GAsyncResult* result, gpointer) {
  guarded([&] {
    auto* bus = G_DBUS_CONNECTION(source);
    const GVariantPtr reply(g_dbus_connection_call_finish(bus, result, nullptr));
    auto& known = capabilities();
    // Without an answer markup is assumed: escaped text is the safe side.
    const bool markup = reply ? lists_body_markup(reply.get()) : true;
    if (reply) known.body_markup = markup;
    known.asking = false;
    auto waiting = std::move(known.waiting);
    known.waiting.clear();
    for (auto& pending : waiting) send(bus, std::move(pending), markup);
  });
}

void got_bus(GObject*, GAsyncResult* result, gpointer data) {
  guarded([&] {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorPtr error;
    const auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, out(error)));
    if (!bus) return pending->done(std::unexpected(describe(error)));
    auto& known = capabilities();
    if (known.body_markup) return send(bus.get(), std::move(pending), *known.body_markup);
    known.waiting.push_back(std::move(pending));
    if (known.asking) return;
    known.asking = true;
    g_dbus_connection_call(bus.get(), kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, answered_capabilities, nullptr);
  });
}

}  // namespace

void send_notification(const std::string& app_name, std::string_view title, std::string_view body,
                       Done done) {
  auto pending =
      std::make_unique<Pending>(Pending{app_name, std::string(title), std::string(body), std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, got_bus, pending.release());
}

}  // namespace shell::gtk
