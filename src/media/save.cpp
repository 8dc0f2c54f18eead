// Saving service media to a file the user chooses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_state.h"
#include "core/secrets.h"
#include "diagnostics/diagnostics.h"
#include "media/media.h"
#include "media/storage_client.h"
#include "shell/fd_io.h"
#include "shell/text.h"

namespace media {

namespace {

// These are the sentences the user sees when a save fails.
constexpr const char* kNotDownloadable = "This file can't be downloaded.";
constexpr const char* kSignIn = "Sign in to Velmora.";
constexpr const char* kCreateFailed = "Couldn't create the file.";
constexpr const char* kWriteFailed = "Couldn't write the file.";
constexpr const char* kUnreachable = "Download failed. Check your connection.";
constexpr const char* kRefused = "Download failed.";
constexpr const char* kInterrupted = "Download interrupted.";

// A temporary file beside the destination; removed unless it was renamed into place.
class PartFile {
 public:
  // Up to 8 random names are tried. With O_EXCL, an existing name fails with EEXIST and the next
  // name is tried; any other error stops at once. The file sits in the destination's folder, so
  // the final rename stays within one file system.
  static std::expected<PartFile, std::string> create(const std::filesystem::path& destination) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::filesystem::path part =
          destination.parent_path() / (".velmora-" + auth::random_secret().substr(0, 12) + ".part");
      const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return PartFile(std::move(part), fd);
      if (errno != EEXIST) break;
    }
    return std::unexpected(std::string(kCreateFailed));
  }
  // The source's descriptor becomes -1, so only the new object closes it.
  PartFile(PartFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    // The file is unlinked unless a successful commit cleared the path, so every early return in
    // download_to removes the partial file.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool write(std::string_view data) { return shell::write_all(fd_, data); }

  // Every byte on disk, then the file takes the destination's place.
  bool commit(const std::filesystem::path& destination) {
    // fsync and close are both attempted whatever the other returns. The rename runs only when
    // both succeeded; otherwise path_ stays set and the destructor removes the temporary.
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
    if (!synced || !closed || ::rename(path_.c_str(), destination.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

std::expected<void, std::string> download_to(app::AppState& state, const Context& context,
                                             const std::string& path, const std::string& token,
                                             const std::filesystem::path& destination) {
  // download_to checks the path itself as well, since it can be called apart from save_media.
  if (!allowed_media_path(path)) return std::unexpected(std::string(kNotDownloadable));
  // The temporary is created before any network work, so a folder that can't take a file fails
  // before anything is fetched.
  auto part = PartFile::create(destination);
  if (!part) return std::unexpected(part.error());

  // A path asking for download=1 skips both caches and always asks the service.
  const bool caches = path.find("download=1") == std::string::npos;
  const auto resolved = resolve(state, context, path, token, caches);
  if (!resolved) return std::unexpected(resolved.error());

  if (const auto* body = std::get_if<MediaBody>(&*resolved)) {
    // A body from the service or the clip cache is written in one call.
    if (!part->write(*body->bytes)) return std::unexpected(std::string(kWriteFailed));
  } else {
    auto http = s3_client(context.storage_ca_pem);
    if (!http) return std::unexpected(http.error());
    bool write_failed = false;
    StorageRequest request;
    request.url = std::get<std::string>(*resolved);
    request.idle_limit = context.download_idle_limit;
    // Only a 2xx storage answer has its body written to the file.
    request.on_head = [](const StorageHead& head) { return head.status >= 200 && head.status <= 299; };
    request.on_data = [&](std::string_view piece) {
      if (part->write(piece)) return true;
      write_failed = true;
      return false;
    };
    const auto result = http->get(request);
    // The write failure is checked first, so a transfer stopped by the disk is reported as a write
    // failure, not a network one.
    if (write_failed) return std::unexpected(std::string(kWriteFailed));
    if (!result) {
      // A break after the head arrived reads as interrupted; a failure before it reads as a
      // connection problem.
      return std::unexpected(std::string(result.error().head_arrived() ? kInterrupted : kUnreachable));
    }
    if (result->status < 200 || result->status > 299) return std::unexpected(std::string(kRefused));
  }
  if (!part->commit(destination)) return std::unexpected(std::string(kWriteFailed));
  return {};
}

std::expected<shell::Json, std::string> save_media(shell::App& app, const Context& context,
                                                   const std::string& path, const std::string& file_name) {
  if (!allowed_media_path(path)) return std::unexpected(std::string(kNotDownloadable));
  app::AppState& state = app.get<app::AppState>();
  const auto token = state.token();
  if (!token) return std::unexpected(std::string(kSignIn));

  const auto chosen = app.platform().save_file(clean_file_name(file_name));
  // A cancelled or empty choice answers JSON null, not an error.
  if (!chosen || chosen->empty()) return shell::Json(nullptr);

  if (auto written = download_to(state, context, path, *token, *chosen); !written) {
    // Only the part of the path before "?" is logged.
    diagnostics::log("media", "save failed " + path.substr(0, path.find('?')) + ": " + written.error());
    return std::unexpected(written.error());
  }
  // On success the chosen path is returned as text, with any invalid UTF-8 replaced.
  return shell::Json(shell::utf8_lossy(chosen->string()));
}

}  // namespace media
