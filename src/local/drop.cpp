/*
 * Turns the window's file-drag events into page events. Hovering sets "drag-state" to over, and
 * leaving or dropping clears it. On a drop, each path goes through register_file; only the files
 * it admits are serialized into the "files-dropped" array. The log line puts the path count beside
 * the admitted count.
 */
#include "local/drop.h"

#include <string>

#include "core/files.h"
#include "diagnostics/diagnostics.h"

namespace app {

void on_file_drag(shell::App& app, const shell::FileDragEvent& event) {
  using Kind = shell::FileDragEvent::Kind;
  switch (event.kind) {
    case Kind::kEntered:
    case Kind::kMoved:
      app.emit("drag-state", shell::Json{{"over", true}});
      return;
    case Kind::kLeft:
      app.emit("drag-state", shell::Json{{"over", false}});
      return;
    case Kind::kDropped: {
      // Cleared before registration starts, so the page drops its highlight even if registering
      // takes a while.
      app.emit("drag-state", shell::Json{{"over", false}});
      shell::Json admitted = shell::Json::array();
      for (const auto& path : event.paths)
        if (auto file = register_file(app, path)) admitted.push_back(to_json(*file));
      diagnostics::log("files", "dropped " + std::to_string(event.paths.size()) + " path(s), " +
                                    std::to_string(admitted.size()) + " video(s)");
      app.emit("files-dropped", admitted);
      return;
    }
  }
}

}  // namespace app
