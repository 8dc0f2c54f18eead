// One instance per user data folder (see shell/single_instance.h); the first instance's window
// comes forward when a later start asks for it.
#include <glib-unix.h>

#include <cstdio>

#include "shell/gtk/gtk_internal.h"
#include "shell/single_instance.h"

namespace shell::gtk {

namespace {

// Held for the life of the process: the lock and the listener.
FirstInstance g_first;

gboolean on_present(gint fd, GIOCondition, gpointer) {
  if (take_present_request(fd)) {
    auto& rt = runtime();
    if (rt.window) {
      gtk_widget_show(rt.window);
      gtk_window_present(GTK_WINDOW(rt.window));
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool claim_single_instance(const std::string& identifier, const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return true;  // the start fails later, saying why
  const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
  const auto places = instance_places(identifier, data_dir, runtime_dir ? runtime_dir : "");
  auto claim = claim_instance(places);
  if (std::holds_alternative<LaterInstance>(claim)) {
    std::fprintf(stderr, "Velmora is already running; its window was brought forward.\n");
    return false;
  }
  if (auto* first = std::get_if<FirstInstance>(&claim)) {
    g_first = std::move(*first);
    if (g_first.listener.get() >= 0) g_unix_fd_add(g_first.listener.get(), G_IO_IN, on_present, nullptr);
  }
  return true;  // first, or no way to tell: run
}

}  // namespace shell::gtk
