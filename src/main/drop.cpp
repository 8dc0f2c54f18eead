/*
 * Turns file-drag events into page events. Entering or moving sets drag-state over to true, and
 * leaving or dropping sets it to false. A drop also registers each path, logs the counts, and
 * emits the admitted files as files-dropped.
 */
#include "main/drop.h"

#include <string>

#include "diagnostics/diagnostics.h"
#include "main/files.h"

namespace files {

void on_file_drag(shell::App& app, const shell::FileDragEvent& event) {
  using Kind = shell::FileDragEvent::Kind;
  switch (event.kind) {
    case Kind::entered:
    case Kind::moved:
      app.emit("drag-state", shell::Json{{"over", true}});
      return;
    case Kind::left:
      app.emit("drag-state", shell::Json{{"over", false}});
      return;
    case Kind::dropped: {
      app.emit("drag-state", shell::Json{{"over", false}});
      shell::Json admitted = shell::Json::array();
      // Paths that register_file refuses are left out without an event of their own; only the
      // logged counts show them.
      for (const auto& path : event.paths)
        if (auto file = register_file(app, path)) admitted.push_back(to_json(*file));
      diagnostics::log("files", "dropped " + std::to_string(event.paths.size()) + " path(s), " +
                                    std::to_string(admitted.size()) + " video(s)");
      app.emit("files-dropped", admitted);
      return;
    }
  }
}

}  // namespace files
