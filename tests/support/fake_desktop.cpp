// Stand-ins of two desktop services on the session bus, for end-to-end tests:
// - org.freedesktop.Notifications: advertises body markup and prints each notification;
// - the file chooser of org.freedesktop.portal.Desktop: prints how it was asked and answers
//   the files given on the command line (none: the user cancelled); a save is answered with
//   the first of them; with the proxy resolver
//   and network monitor portals that GIO then asks as well (no proxy, always online).
// Every call is printed as one JSON line on standard output; "READY" once both names are owned.
//
//   fake_desktop [file-uri ...]      (DBUS_SESSION_BUS_ADDRESS names the bus)
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// File URIs from the command line, in order. Every OpenFile is answered with all of them and a
// SaveFile with only the first. An empty list makes `send_response` answer with code 1, which is
// how a cancel is shown.
std::vector<std::string> g_answer;
// Counts the names this process has acquired. `on_acquired` prints READY when it reaches 2, after
// both `g_bus_own_name_on_connection` calls in `main` succeed.
int g_owned = 0;
// With "--silent-notifications": the notification service's calls are kept, never answered.
bool g_silent = false;
// Each invocation held here is never returned, so the caller's call stays open until its own
// timeout runs out.
std::vector<GDBusMethodInvocation*> g_silenced;

// One introspection document holds all four interfaces. Each interface is registered with the same
// `kVTable`, so `on_call` tells the calls apart by method name, and `on_get` answers every
// "version" property.
const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" direction="out"/></method>
    <method name="GetMetered"><arg type="b" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

// A JSON string literal of `s`.
std::string json_string(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One pending portal answer. It is allocated in `on_call`, owned by its timeout and deleted in
// `send_response`.
struct Reply {
  GDBusConnection* connection;
  std::string sender, handle;
  bool save = false;  // a save answers one file
};

// The request object a portal call answers on.
std::string request_handle(const char* sender, const char* token) {
  // Drops the leading colon of the caller's unique bus name and turns its dots into underscores.
  // This builds the request path that a portal client can work out for itself from its own name
  // and its handle_token.
  std::string unique = sender + 1;  // ":1.23" -> "1_23"
  for (auto& c : unique)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
}

// Runs once, 50 ms after the call returned its handle. It emits Response on the request path to
// the caller alone, with code 0 and the "uris" list when files were given, or code 1 with an empty
// list when none were.
gboolean send_response(gpointer data) {
  auto* r = static_cast<Reply*>(data);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& u : g_answer) {
    g_variant_builder_add(&uris, "s", u.c_str());
    // A save answers one file, so the loop stops after the first URI.
    if (r->save) break;
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
  g_dbus_connection_emit_signal(r->connection, r->sender.c_str(), r->handle.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", g_answer.empty() ? 1u : 0u, &results), nullptr);
  // Freed here because the source returns G_SOURCE_REMOVE, so this function runs exactly once for
  // each Reply.
  delete r;
  return G_SOURCE_REMOVE;
}

// Each handled call prints its JSON line before it is answered, so a test sees the call even in
// silent mode. Only the file chooser methods also check the interface name.
void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "GetCapabilities") {
    std::printf("{\"capabilities\":true}\n");
    std::fflush(stdout);
    // A notification service that hangs takes the call and never answers it.
    if (g_silent) return g_silenced.push_back(invocation);
    const gchar* caps[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    // Answers the server name, vendor, version and specification version, in that order.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmora", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    // The &s formats borrow strings from `params` without copying them. The null pointers skip the
    // actions, the hints and the expiry timeout.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                  nullptr);
    std::printf("{\"notify\":{\"app\":%s,\"summary\":%s,\"body\":%s}}\n", json_string(app).c_str(),
                json_string(summary).c_str(), json_string(body).c_str());
    std::fflush(stdout);
    if (g_silent) return g_silenced.push_back(invocation);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (name == "Lookup") {  // the test bus knows no proxies
    const gchar* direct[] = {"direct://", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
  } else if (name == "GetAvailable") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  } else if (name == "GetMetered") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "GetConnectivity") {
    // This is the same connectivity value that GetStatus reports, so both ways of asking agree.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 4u));
  } else if (name == "GetStatus") {
    GVariantBuilder status;
    g_variant_builder_init(&status, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&status, "{sv}", "available", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&status, "{sv}", "metered", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&status, "{sv}", "connectivity", g_variant_new_uint32(4));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &status));
  } else if (name == "SaveFile" && std::string(interface) == "org.freedesktop.portal.FileChooser") {
    const gchar *parent, *title;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    // Falls back to an empty name when the dialog is given no current_name, and to the token "t"
    // when no handle_token is sent.
    const gchar* current = "";
    g_variant_lookup(options, "current_name", "&s", &current);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::printf("{\"save\":{\"name\":%s}}\n", json_string(current).c_str());
    std::fflush(stdout);
    const std::string handle = request_handle(sender, token);
    // `options` came from @a{sv} as a new reference. It is released only after the name borrowed
    // from it has been printed and the handle built from its token.
    g_variant_unref(options);
    // The handle goes back as the method's reply first. The Response signal follows from a
    // timeout, so the caller already knows the path before the answer arrives on it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    g_timeout_add(50, send_response, new Reply{connection, sender, handle, true});
  } else if (name == "OpenFile" && std::string(interface) == "org.freedesktop.portal.FileChooser") {
    const gchar *parent, *title;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    gboolean multiple = FALSE;
    g_variant_lookup(options, "multiple", "b", &multiple);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // The filters are printed in GVariant text form, or as the word null when none are given. That
    // text is then escaped again as one JSON string.
    GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"));
    gchar* filters_text = filters ? g_variant_print(filters, FALSE) : g_strdup("null");
    std::printf("{\"pick\":{\"title\":%s,\"multiple\":%s,\"filters\":%s}}\n", json_string(title).c_str(),
                multiple ? "true" : "false", json_string(filters_text).c_str());
    std::fflush(stdout);
    g_free(filters_text);
    if (filters) g_variant_unref(filters);
    g_variant_unref(options);
    const std::string handle = request_handle(sender, token);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    g_timeout_add(50, send_response, new Reply{connection, sender, handle});
  } else {
    // Any other method gets the standard UnknownMethod error with the method name as its message.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

// Every registered interface reports version 3. Any other property gets null.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (std::string(property) == "version") return g_variant_new_uint32(3);
  return nullptr;
}

// One table serves the notification object and all three portal interfaces.
const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {}};

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
  if (++g_owned == 2) {
    std::printf("READY\n");
    std::fflush(stdout);
  }
}

// Exits when a name cannot be owned, for example because another service already holds it. The
// test then sees a failure instead of waiting for READY.
void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "fake_desktop: could not own %s\n", name);
  std::exit(1);
}

}  // namespace

// "--silent-notifications" may appear anywhere among the arguments. Every other argument is taken
// as a file URI to answer with.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--silent-notifications")
      g_silent = true;
    else
      g_answer.emplace_back(argv[i]);
  }
  GError* error = nullptr;
  // Connects to the session bus that DBUS_SESSION_BUS_ADDRESS names.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake_desktop: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &error);
  // A document that fails to parse ends the process with status 1 and prints no message.
  if (!node) return 1;
  // The notification interface is exported at its usual object path, and the three portals share
  // the desktop portal's path.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                    g_dbus_node_info_lookup_interface(node, "org.freedesktop.Notifications"),
                                    &kVTable, nullptr, nullptr, nullptr);
  for (const char* portal : {"org.freedesktop.portal.FileChooser", "org.freedesktop.portal.ProxyResolver",
                             "org.freedesktop.portal.NetworkMonitor"})
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                      g_dbus_node_info_lookup_interface(node, portal), &kVTable, nullptr,
                                      nullptr, nullptr);
  // The names are requested only after the objects are registered, so a client that sees a name
  // can call it straight away.
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                               on_lost, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_acquired, on_lost, nullptr, nullptr);
  // The loop runs until the process is killed, or until `on_lost` exits it.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
