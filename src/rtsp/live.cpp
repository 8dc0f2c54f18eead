/*
 * Saves recorded pieces sent by `save_segment` into "<cache>/live" and sweeps that folder.
 * `save_piece` takes the payload either as bytes in memory or as a body file already spooled where
 * `piece_body_place` says. It checks the size and picks an extension, then has the app's blocking
 * pool finish the file under a fresh name while the calling task waits on a promise. Last, it
 * admits the path through `app::register_file`. `delete_old_pieces` works through descriptors of
 * the cache and "live" folders, removing stale unlocked ".live-*.part" files and entries past the
 * age limit.
 */
#include "rtsp/live.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <variant>
#include <vector>

#include "core/secrets.h"
#include "diagnostics/diagnostics.h"
#include "shell/app.h"
#include "shell/body_file.h"
#include "shell/fd_io.h"
#include "shell/files.h"

namespace rtsp {

namespace {

// The sentences returned on failure; a write's own error text goes only to the log.
constexpr const char* kInvalidSegment = "Invalid segment";
constexpr const char* kInvalidSize = "Invalid segment size";
constexpr const char* kNoCacheFolder = "No cache folder";
constexpr const char* kNoLiveFolder = "Couldn't create the live folder";
constexpr const char* kNotSaved = "Couldn't save the segment";
constexpr const char* kNotRegistered = "Couldn't register the segment";

// A clock set before the epoch yields 0 instead of wrapping in the unsigned cast.
uint64_t millis_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

bool valid_piece_size(uint64_t size) { return size >= 1 && size <= kMaxPiece; }

std::string piece_extension(const shell::Headers& headers) {
  const auto ext = shell::find_header(headers, "x-ext");
  return ext && *ext == "mp4" ? "mp4" : "webm";
}

std::optional<shell::BodyFilePlace> piece_body_place(const shell::App& app) {
  if (app.cache_dir().empty()) return std::nullopt;
  return shell::BodyFilePlace{app.cache_dir() / "live", ".live-", kMaxPiece};
}

// The payload is either a string or a shared body file; any other alternative is
// `kInvalidSegment`.
std::expected<app::PickedFile, std::string> save_piece(shell::App& app, const shell::InvokeRequest& request) {
  const auto* bytes = std::get_if<std::string>(&request.payload);
  const auto* spooled = std::get_if<std::shared_ptr<shell::BodyFile>>(&request.payload);
  const shell::BodyFile* file = spooled ? spooled->get() : nullptr;
  if (!bytes && !file) return std::unexpected(std::string(kInvalidSegment));
  const uint64_t size = file ? file->size() : bytes->size();
  // A spooled body that overran its limit is refused through `over_limit`, whatever `size()`
  // reports.
  if ((file && file->over_limit()) || !valid_piece_size(size))
    return std::unexpected(std::string(kInvalidSize));
  const std::string extension = piece_extension(request.headers);
  if (app.cache_dir().empty()) return std::unexpected(std::string(kNoCacheFolder));
  const auto folder = app.cache_dir() / "live";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return std::unexpected(std::string(kNoLiveFolder));

  // The millisecond time plus six random characters makes a clash between two pieces saved in the
  // same millisecond unlikely.
  const auto path = folder / ("live-" + std::to_string(millis_since_epoch()) + "-" +
                              auth::random_secret().substr(0, 6) + "." + extension);
  // The command's task waits while the pool does the writing (for a body already written as it
  // arrived: the sync and the rename).
  std::promise<std::expected<void, std::string>> done;
  auto written_future = done.get_future();
  // Captures locals by reference, which holds only because this task blocks on
  // `written_future.get()` until the pool has run it.
  const auto write = [&]() -> std::expected<void, std::string> {
    if (file) {
      if (file->write_error()) return std::unexpected(*file->write_error());
      return (*spooled)->finish_as(path);
    }
    // A body held in memory takes the same way: a locked temporary file, renamed once whole.
    auto part = shell::BodyFile::create(*piece_body_place(app));
    if (!part) return std::unexpected(part.error());
    part->append(*bytes);
    if (part->write_error()) return std::unexpected(*part->write_error());
    return part->finish_as(path);
  };
  const bool started = app.spawn_blocking([&] { done.set_value(write()); });
  // Without this, `get()` would wait for ever on a task the pool never took.
  if (!started) done.set_value(std::unexpected(std::string("no thread for the write")));
  if (const auto written = written_future.get(); !written) {
    diagnostics::log("live", "segment write failed (" + std::to_string(size) + " bytes): " + written.error());
    return std::unexpected(std::string(kNotSaved));
  }
  auto admitted = app::register_file(app, path);
  if (!admitted) return std::unexpected(std::string(kNotRegistered));
  return std::move(*admitted);
}

void delete_old_pieces(const std::filesystem::path& cache_dir, std::chrono::system_clock::time_point now,
                       std::chrono::seconds max_age) {
  if (cache_dir.empty()) return;
  // Opened as the camera folders are: "live" itself may not be a link, so nothing is removed
  // from wherever one leads.
  const shell::UniqueFd cache(::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cache.get() < 0) return;
  const shell::UniqueFd live(::openat(cache.get(), "live", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (live.get() < 0) return;
  std::vector<std::string> names;
  // `closedir` closes the descriptor handed to `fdopendir`, so a duplicate keeps `live` open for
  // the removals. Names are gathered first so the listing is not changed while it is read.
  if (DIR* listing = ::fdopendir(::dup(live.get()))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
  }
  for (const auto& name : names) {
    // What a killed write left: removed now, unless a write of this run holds it.
    if (name.starts_with(".live-") && name.ends_with(".part") &&
        shell::remove_unlocked_file_at(live.get(), name.c_str()))
      continue;
    struct stat st {};
    // Stats a link itself, so its own time decides, never its target's.
    if (::fstatat(live.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Strictly older than the limit; a folder cannot be unlinked and stays.
    if (modified <= now && now - modified > max_age) ::unlinkat(live.get(), name.c_str(), 0);
  }
}

}  // namespace rtsp
