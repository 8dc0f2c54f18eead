// The registry of local files offered to the page, and the local video library.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/json.h"

namespace app {

struct PickedFile {
  std::string id;
  std::string name;
  uint64_t size = 0;
  std::string type;            // MIME type
  uint64_t last_modified = 0;  // milliseconds since the epoch; 0 before it
  std::string path;
};

// Keys follow the page's file objects.
shell::Json to_json(const PickedFile& file);

struct LocalVideo {
  std::string path;
  uint64_t size = 0;
};

// The video types the page may pick, in the order the file dialog lists them.
inline constexpr const char* kVideoExtensions[] = {"mp4",  "m4v", "mov", "mkv", "webm", "avi", "mpg",
                                                   "mpeg", "3gp", "ts",  "mts", "m2ts", "wmv", "flv"};

// The MIME type of a file name's extension (compared in any ASCII letter case), or nothing
// when the name has no extension (a leading dot starts none) or not a video one.
std::optional<std::string> video_type(std::string_view file_name);

// Admits one local file for the page: a regular file (symbolic links followed) with a video
// extension is added to the asset scope, given a fresh id, recorded in `AppState::files` and
// described. Anything else yields nothing.
std::optional<PickedFile> register_file(shell::App& app, const std::filesystem::path& path);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool valid_video_id(std::string_view id);

// Reads "local-videos.json" from `data_dir`; empty on any failure (the file stays as it is).
std::map<std::string, LocalVideo> read_library(const std::filesystem::path& data_dir);
// Replaces "local-videos.json" in `data_dir` (created when missing) by the library, through
// a synced temporary file, so a crash leaves either the old or the new library. False when
// that failed; the old file is then unchanged.
bool write_library(const std::filesystem::path& data_dir, const std::map<std::string, LocalVideo>& library);

// The status of `path` when it is a regular file (symbolic links followed); nothing otherwise.
std::optional<struct stat> regular_file(const std::filesystem::path& path);

}  // namespace app
