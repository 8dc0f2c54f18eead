// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications).
#include <expected>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_internal.h"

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

bool has_body_markup(GDBusConnection* bus) {
  const GVariantPtr reply(g_dbus_connection_call_sync(bus, kName, kPath, kName, "GetCapabilities", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMs, nullptr, nullptr));
  if (!reply) return true;  // assume markup: escaped text is the safe side
  bool markup = false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  const GVariantIterPtr caps(iter);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps.get(), "&s", &cap))
    if (std::string_view(cap) == "body-markup") markup = true;
  return markup;
}

}  // namespace

std::expected<void, std::string> send_notification(const std::string& app_name, std::string_view title,
                                                   std::string_view body) {
  GErrorPtr error;
  const auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error)));
  if (!bus) return std::unexpected(describe(error));
  const std::string summary(title);
  const std::string text = has_body_markup(bus.get()) ? escape_markup(body) : std::string(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The floating argument is consumed by the call.
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kName, kPath, kName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", summary.c_str(), text.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, out(error)));
  if (!reply) return std::unexpected(describe(error));
  return {};
}

}  // namespace shell::gtk
