#include "rtsp/rtsp_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/files.h"
#include "media/media.h"
#include "rtsp/rtsp.h"
#include "shell/text.h"

namespace rtsp {

namespace {

constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";
constexpr std::string_view kSegmentType = "video/mp2t";

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Opens `name` in a camera's working folder, reached from the cache folder one component at a
// time: a symbolic link in place of the cameras' folder, the camera's folder or the file is
// never followed. Non-blocking, so a FIFO put there cannot hold the reader; the caller keeps
// only regular files. -1 when anything fails.
int open_stream_file(const std::filesystem::path& folder, const std::string& name) {
  // The working folder is "<cache>/rtsp/<camera id>"; the cache folder itself is the user's
  // to place (it may well be a link).
  const auto camera = folder.filename();
  const auto cameras = folder.parent_path();
  if (camera.empty() || cameras.filename() != "rtsp") return -1;
  const int root = ::open(cameras.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  const int all = ::openat(root, "rtsp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(root);
  if (all < 0) return -1;
  const int own = ::openat(all, camera.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(all);
  if (own < 0) return -1;
  const int fd = ::openat(own, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(own);
  return fd;
}

}  // namespace

std::optional<StreamFile> parse_stream_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string text = shell::utf8_lossy(*shell::percent_decode(path, shell::BrokenEscape::kKeep));
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  StreamFile file{text.substr(0, slash), text.substr(slash + 1)};
  if (!app::valid_video_id(file.camera_id)) return std::nullopt;
  const std::string_view name = file.file_name;
  // A NUL would cut the name short when the file is opened.
  if (name.empty() || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
      has_control_character(name))
    return std::nullopt;
  if (!name.ends_with(".m3u8") && !name.ends_with(".ts")) return std::nullopt;
  return file;
}

shell::Response serve(shell::App& app, std::string_view path) {
  const auto file = parse_stream_path(path);
  if (!file) return media::empty(400);
  std::filesystem::path folder;
  if (auto* state = app.try_get<RtspState>()) {
    std::lock_guard lock(state->mutex);
    const auto it = state->sessions.find(file->camera_id);
    if (it != state->sessions.end()) folder = it->second.directory;
  }
  if (folder.empty()) return media::empty(404);

  // Streamed from the open file: a segment that ffmpeg deletes meanwhile is still sent whole,
  // and memory stays flat however large a camera makes its segments.
  const int fd = open_stream_file(folder, file->file_name);
  if (fd < 0) return media::empty(404);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
    ::close(fd);
    return media::empty(404);
  }
  shell::Response r;
  r.status = 200;
  r.headers.emplace_back("content-type",
                         std::string(file->file_name.ends_with(".m3u8") ? kPlaylistType : kSegmentType));
  r.headers.emplace_back("cache-control", "no-store");
  r.headers.emplace_back("access-control-allow-origin", "*");
  r.body = shell::Body::fd(fd, static_cast<uint64_t>(st.st_size));
  return r;
}

void handle_scheme(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
  if (!app.spawn_blocking(
          [&app, path = media::request_path(request.uri), respond] { respond(serve(app, path)); }))
    respond(media::empty(503));
}

}  // namespace rtsp
