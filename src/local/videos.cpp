#include "local/videos.h"

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "core/app_state.h"
#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "shell/app.h"
#include "shell/text.h"

namespace app {

namespace {

// The parent folder to show for `path`: the path without its last component, when that is
// an existing folder. A parent that is a file would be run by the opener.
std::optional<std::filesystem::path> folder_to_reveal(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty() || text == "/" || text.front() != '/') return std::nullopt;
  const std::filesystem::path parent = std::filesystem::path(text).parent_path();
  if (parent.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return parent;
}

}  // namespace

shell::CommandResult pick_videos(shell::App& app, const std::optional<bool>& multiple) {
  const shell::FileFilter videos{
      "Videos", std::vector<std::string>(std::begin(kVideoExtensions), std::end(kVideoExtensions))};
  auto chosen = app.platform().pick_files("Choose a video", {videos}, multiple.value_or(false));
  shell::Json answer = shell::Json::array();
  if (!chosen) return answer;
  for (const auto& path : *chosen) {
    auto file = register_file(app, path);
    if (!file) {
      diagnostics::log("files", "not a video: " + shell::utf8_lossy(path.string()));
      continue;
    }
    diagnostics::log(
        "files", "picked " + file->path + " (" + std::to_string(file->size) + " bytes, " + file->type + ")");
    answer.push_back(to_json(*file));
  }
  // Files were chosen and none is a video: the page says so, where a cancel says nothing.
  if (answer.empty() && !chosen->empty()) return std::unexpected(std::string(kNotAVideo));
  return answer;
}

shell::CommandResult reveal_file(shell::App& app, const std::string& path) {
  if (auto folder = folder_to_reveal(path)) (void)app.platform().open(folder->string());
  return nullptr;
}

shell::CommandResult local_videos(shell::App& app) {
  auto& state = app.get<AppState>();
  std::map<std::string, LocalVideo> library;
  {
    std::lock_guard lock(state.library_mutex);
    library = state.library;
  }
  shell::Json answer = shell::Json::object();
  for (const auto& [id, video] : library) {
    // The library file is outside input: only what registering would admit is admitted again.
    if (!video_type(std::filesystem::path(video.path).filename().string())) continue;
    const auto st = regular_file(video.path);
    if (!st || static_cast<uint64_t>(st->st_size) != video.size) continue;
    app.asset_scope().allow(video.path);
    answer[id] = video.path;
  }
  return answer;
}

shell::CommandResult remember_local_video(shell::App& app, const std::string& file_id,
                                          const std::string& video_id) {
  if (!valid_video_id(video_id)) return nullptr;
  auto& state = app.get<AppState>();
  std::optional<PickedFile> file;
  {
    std::lock_guard lock(state.files_mutex);
    if (auto it = state.files.find(file_id); it != state.files.end()) file = it->second;
  }
  if (!file) return nullptr;
  {
    std::lock_guard lock(state.library_mutex);
    state.library[video_id] = LocalVideo{file->path, file->size};
  }
  std::map<std::string, LocalVideo> copy;
  {
    std::lock_guard lock(state.library_mutex);
    copy = state.library;
  }
  (void)write_library(state.data_dir, copy);
  return nullptr;
}

}  // namespace app
