// The page's commands on local files: the file dialog for videos, the library, revealing a file.
#pragma once
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/command.h"

namespace app {

// The file dialog for videos (one, or several when `multiple`); each chosen video admitted,
// each other file left out with a log line. An empty list when the dialog is cancelled; the
// error kNotAVideo when files were chosen and none of them is a video.
inline constexpr const char* kNotAVideo = "Not a video";
shell::CommandResult pick_videos(shell::App& app, const std::optional<bool>& multiple);
// The library's entries whose file still exists with its recorded size, each admitted.
shell::CommandResult local_videos(shell::App& app);
// Records the admitted file `file_id` under the service's `video_id`; a valid id of a known
// file only, otherwise nothing happens.
shell::CommandResult remember_local_video(shell::App& app, const std::string& file_id,
                                          const std::string& video_id);
// Opens the folder that holds `path`, when it is an existing folder.
shell::CommandResult reveal_file(shell::App& app, const std::string& path);

}  // namespace app
