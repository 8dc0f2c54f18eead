// Work handed to the main loop from any thread.
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"

namespace shell::gtk {

namespace {
gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  guarded(*work);
  return G_SOURCE_REMOVE;
}
void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post(std::function<void()> work) {
  // Same priority for everything keeps the posted order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy);
}

Runtime& runtime() {
  static Runtime r;
  return r;
}

std::string label_of(WebKitWebView* view) {
  return view && view == runtime().view ? runtime().config->window.label : std::string();
}

}  // namespace shell::gtk
