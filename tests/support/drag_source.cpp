// A small window that another program's drag starts from, for end-to-end tests of dropping
// files on the app: a pointer drag that begins inside it offers the files named on the command
// line as "text/uri-list" (or, with --text, offers only their paths as "text/plain"); with
// --slow MS it takes that long to hand the data over, as a busy program may.
// It prints "READY" once the window is on screen, then one line per drag step it sees
// ("begin", "data <target>", "end"), and quits after the first drag has ended.
//
//   drag_source [--text] [--slow MS] X Y WIDTH HEIGHT file ...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;
std::vector<std::string> g_paths;
bool g_text_only = false;
int g_slow_ms = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_begin(GtkWidget*, GdkDragContext*, gpointer) { say("begin"); }

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
  say(std::string("data ") + target);
  g_free(target);
  if (g_slow_ms > 0) g_usleep(static_cast<gulong>(g_slow_ms) * 1000);
  if (g_text_only) {
    std::string text;
    for (const auto& p : g_paths) text += p + "\n";
    gtk_selection_data_set_text(selection, text.c_str(), static_cast<gint>(text.size()));
    return;
  }
  std::vector<gchar*> uris;
  for (auto& u : g_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  say("end");
  // Let the target finish reading before the window goes away.
  g_timeout_add(
      500,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  // The window is on screen; give the X server a round trip so a pointer press lands on it.
  gdk_display_sync(gdk_display_get_default());
  say("READY");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
    const std::string option = argv[arg];
    if (option == "--text") {
      g_text_only = true;
    } else if (option == "--slow" && arg + 1 < argc) {
      g_slow_ms = std::atoi(argv[++arg]);
    } else {
      std::fprintf(stderr, "drag_source: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (argc - arg < 5) {
    std::fprintf(stderr, "usage: drag_source [--text] [--slow MS] X Y WIDTH HEIGHT file ...\n");
    return 2;
  }
  const int x = std::atoi(argv[arg]), y = std::atoi(argv[arg + 1]);
  const int width = std::atoi(argv[arg + 2]), height = std::atoi(argv[arg + 3]);
  for (int i = arg + 4; i < argc; ++i) {
    g_paths.emplace_back(argv[i]);
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (!uri) {
      std::fprintf(stderr, "drag_source: %s\n", error->message);
      return 2;
    }
    g_uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_set_size_request(window, width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);

  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new(g_text_only ? "text" : "files"));

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (g_text_only)
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/plain"), 0, 0);
  else
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);

  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
