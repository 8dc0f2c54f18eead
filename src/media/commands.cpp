/*
 * Builds the media command list: one `save_media` command run as a task, with the text arguments
 * path and fileName, served against the built-in context.
 */
#include "media/commands.h"

#include "media/media.h"

namespace media {

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text;
  return {
      command(
          "save_media", Runs::kTask,
          [](shell::App& app, const std::string& path, const std::string& file_name) -> shell::CommandResult {
            // Built on the first call and shared by every later one.
            static const Context context = built_in();
            return save_media(app, context, path, file_name);
          },
          text("path"), text("fileName")),
  };
}

}  // namespace media
