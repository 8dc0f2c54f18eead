// Drags of files from outside the application onto the window's web view. Such drags are
// taken before WebKit sees them (so a dropped file never reaches the page as a file and
// never opens in the view); the page's own drags and drags without files stay WebKit's.
#include <memory>

#include "shell/file_drag.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/guard.h"

namespace shell::gtk {

namespace {

// GTK reports "leave" just before "drop"; a leave is only told after this pause.
constexpr guint kLeaveDelayMs = 60;

struct DragGlue {
  explicit DragGlue(FileDragHandler handler) : tracker(std::move(handler)) {}
  FileDragTracker tracker;
  GdkDragContext* claimed = nullptr;  // the drag being handled here (not referenced)
  bool awaiting_data = false;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program (no source widget in this process) that offers file addresses.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* glue = static_cast<DragGlue*>(data);
    if (context != glue->claimed && !is_outside_file_drag(context)) return FALSE;  // WebKit's
    glue->claimed = context;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    glue->tracker.motion();
    return TRUE;
  });
}

struct LeaveTicket {
  DragGlue* glue;
  uint64_t ticket;
};

gboolean flush_leave(gpointer data) {
  guarded([&] {
    auto* t = static_cast<LeaveTicket*>(data);
    t->glue->tracker.flush_left(t->ticket);
  });
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  guarded([&] {
    auto* glue = static_cast<DragGlue*>(data);
    if (context != glue->claimed) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");  // WebKit never saw this drag
    if (!glue->awaiting_data) glue->claimed = nullptr;
    auto* ticket = new LeaveTicket{glue, glue->tracker.leave()};
    g_timeout_add_full(G_PRIORITY_DEFAULT, kLeaveDelayMs, flush_leave, ticket,
                       [](gpointer p) { delete static_cast<LeaveTicket*>(p); });
  });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* glue = static_cast<DragGlue*>(data);
    if (context != glue->claimed && !is_outside_file_drag(context)) return FALSE;
    glue->claimed = context;
    glue->awaiting_data = true;
    glue->tracker.drop_started();  // the leave GTK sent just now was not one
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
  });
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  guarded([&] {
    auto* glue = static_cast<DragGlue*>(data);
    if (context != glue->claimed || !glue->awaiting_data) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    glue->awaiting_data = false;
    glue->claimed = nullptr;
    std::vector<std::filesystem::path> paths;
    if (const GStrvPtr uris{gtk_selection_data_get_uris(selection)}) {
      for (gchar** u = uris.get(); *u; ++u) {
        GCharPtr host;
        const GCharPtr file(g_filename_from_uri(*u, out(host), nullptr));
        const bool local = file && (!host || g_ascii_strcasecmp(host.get(), "localhost") == 0);
        if (local) paths.emplace_back(file.get());
      }
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    glue->tracker.drop(std::move(paths));
  });
}

}  // namespace

void attach_file_drag(WebKitWebView* view, FileDragHandler handler) {
  if (!view) return;
  auto* glue = new DragGlue(std::move(handler));  // lives as long as the view
  g_object_set_data_full(G_OBJECT(view), "velmora-file-drag", glue,
                         [](gpointer p) { delete static_cast<DragGlue*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), glue);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), glue);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), glue);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), glue);
}

}  // namespace shell::gtk
