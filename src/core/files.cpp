/*
 * Tracks the local video files the page may use and persists the local library. register_file
 * checks that a path is a regular file with a known video extension, allows it in the app's asset
 * scope, gives it a random id and records it in the shared AppState. read_library and
 * write_library load, and atomically replace, a JSON map from video id to path and size in the
 * data folder.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/secrets.h"
#include "shell/app.h"
#include "shell/fd_io.h"
#include "shell/files.h"
#include "shell/json.h"
#include "shell/text.h"

namespace app {

namespace {

constexpr const char* kLibraryFile = "local-videos.json";

struct VideoType {
  const char* extension;
  const char* type;
};
// Matched against the lower-cased extension. "mpg" and "mpeg" share a type, as do the three
// transport stream extensions.
constexpr VideoType kVideoTypes[] = {
    {"mp4", "video/mp4"},        {"m4v", "video/x-m4v"}, {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"avi", "video/x-msvideo"},
    {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"}, {"3gp", "video/3gpp"},
    {"ts", "video/mp2t"},        {"mts", "video/mp2t"},  {"m2ts", "video/mp2t"},
    {"wmv", "video/x-ms-wmv"},   {"flv", "video/x-flv"},
};

uint64_t millis_since_epoch(const struct timespec& t) {
  // Times before the epoch clamp to 0. For example, tv_sec 2 with tv_nsec 500000000 gives 2500.
  if (t.tv_sec < 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1'000'000;
}

}  // namespace

shell::Json to_json(const PickedFile& file) {
  return shell::Json{{"id", file.id},
                     {"name", file.name},
                     {"size", file.size},
                     {"type", file.type},
                     {"lastModified", file.last_modified},
                     {"path", file.path}};
}

std::optional<std::string> video_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A dot at position 0 is a hidden name such as ".mp4", which has no extension. "clip.MP4" lowers
  // to "mp4" and yields video/mp4, while "clip." leaves an empty extension that matches nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(file_name.substr(dot + 1));
  for (auto& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& known : kVideoTypes)
    if (extension == known.extension) return std::string(known.type);
  return std::nullopt;
}

std::optional<PickedFile> register_file(shell::App& app, const std::filesystem::path& path) {
  const auto st = regular_file(path);
  if (!st) return std::nullopt;
  const std::string name = path.filename().string();
  auto type = video_type(name);
  if (!type) return std::nullopt;

  PickedFile file;
  // Lossy conversion lets names that are not valid UTF-8 still become JSON strings; the scope
  // below receives the path itself.
  file.name = shell::utf8_lossy(name);
  file.size = static_cast<uint64_t>(st->st_size);
  file.type = std::move(*type);
  file.last_modified = millis_since_epoch(st->st_mtim);
  file.path = shell::utf8_lossy(path.string());
  // The path is added to the asset scope before the record is published, so an id the page
  // receives already refers to a loadable path.
  app.asset_scope().allow(path);
  file.id = auth::random_secret();

  auto& state = app.get<AppState>();
  {
    std::lock_guard lock(state.files_mutex);
    // Each call records a new entry, so picking the same path twice yields two ids.
    state.files.emplace(file.id, file);
  }
  return file;
}

bool valid_video_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::map<std::string, LocalVideo> read_library(const std::filesystem::path& data_dir) {
  const auto text = shell::read_regular_file(data_dir / kLibraryFile);
  if (!text) return {};
  const auto root = shell::parse_strict<nlohmann::json>(*text);
  if (!root || !root->is_object()) return {};
  std::map<std::string, LocalVideo> library;
  for (const auto& [id, value] : root->items()) {
    // Any malformed entry discards the whole library rather than keeping a partial one. The size
    // must be an unsigned JSON integer.
    if (!value.is_object()) return {};
    const auto path = value.find("path");
    const auto size = value.find("size");
    if (path == value.end() || !path->is_string() || size == value.end() || !size->is_number_unsigned())
      return {};
    library[id] = LocalVideo{path->get<std::string>(), size->get<uint64_t>()};
  }
  return library;
}

bool write_library(const std::filesystem::path& data_dir, const std::map<std::string, LocalVideo>& library) {
  shell::Json root = shell::Json::object();
  for (const auto& [id, video] : library) root[id] = shell::Json{{"path", video.path}, {"size", video.size}};
  // The replace handler substitutes invalid UTF-8 instead of throwing during dump.
  const std::string text = root.dump(-1, ' ', false, shell::Json::error_handler_t::replace);

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::filesystem::path target = data_dir / kLibraryFile;
  // The temporary file sits in the same folder so the rename stays within one filesystem; it is
  // created owner-only (0600).
  const std::filesystem::path temp = data_dir / (std::string(kLibraryFile) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = shell::write_all(fd, text) && ::fsync(fd) == 0;
  // close is checked as well, since a delayed write error can surface there. On any failure the
  // temporary file is removed and the target is left untouched.
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<struct stat> regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

}  // namespace app
