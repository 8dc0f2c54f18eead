// The `velmora-rtsp` scheme: HLS playlists and segments of connected network cameras.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/http_types.h"
#include "shell/scheme.h"

namespace rtsp {

// A request path ("/<camera id>/<file>") taken apart: percent-decoded first, so an encoded
// slash separates and an encoded ".." is refused like a plain one. Nothing when malformed.
struct StreamFile {
  std::string camera_id;
  std::string file_name;  // the playlist or one of its segments
};
std::optional<StreamFile> parse_stream_path(std::string_view path);

// The answer to a request for `path`: the file from the camera's working folder, 400 for a
// malformed path, 404 for a camera that is not running or a file it does not have.
shell::Response serve(shell::App& app, std::string_view path);

// The scheme entry: answers from the blocking pool.
void handle_scheme(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);

}  // namespace rtsp
