// A raw request body written to a private temporary file as it arrives, for commands that
// store the body rather than read it: memory stays flat whatever its size, and the body may be
// larger than what is held in memory.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/fd_io.h"

namespace shell {

// Where a command's raw body is written: `folder` (made on demand), files named
// "<prefix>XXXXXX.part", and the largest body taken.
struct BodyFilePlace {
  std::filesystem::path folder;
  std::string prefix;
  uint64_t limit = 0;
};

class BodyFile {
 public:
  // A new file "<folder>/<prefix>XXXXXX.part": created 0600 and exclusively, and locked for as
  // long as it is written, so a sweep of leftovers (`remove_unlocked_file`) passes it by.
  static std::expected<BodyFile, std::string> create(const BodyFilePlace& place);

  BodyFile(BodyFile&& other) noexcept;
  BodyFile& operator=(BodyFile&&) = delete;
  BodyFile(const BodyFile&) = delete;
  // The file is removed unless `finish_as` has moved it into place.
  ~BodyFile();

  // Reads the whole body with `read` (fills the buffer it is given; the count, 0 at the end,
  // nothing when the body cannot be read) and writes it as it comes. Reading stops as soon as
  // the body passes the limit; the file is then emptied. A failed write is remembered, and the
  // rest of the body is only counted. False when the body could not be read.
  using Read = std::function<std::optional<size_t>(std::span<char>)>;
  bool fill(const Read& read);
  // Takes `bytes` as the next part of the body; false once the body has passed the limit.
  bool append(std::string_view bytes);

  uint64_t size() const { return size_; }  // bytes received (at most the limit plus one)
  bool over_limit() const { return size_ > limit_; }
  // The first failed write's description.
  const std::optional<std::string>& write_error() const { return write_error_; }
  const std::filesystem::path& path() const { return path_; }

  // Syncs the file and renames it to `target` (in the same folder system); the error's
  // description otherwise, the file then removed.
  std::expected<void, std::string> finish_as(const std::filesystem::path& target);

 private:
  BodyFile(UniqueFd fd, std::filesystem::path path, uint64_t limit)
      : fd_(std::move(fd)), path_(std::move(path)), limit_(limit) {}
  UniqueFd fd_;
  std::filesystem::path path_;
  uint64_t limit_ = 0;
  uint64_t size_ = 0;
  std::optional<std::string> write_error_;
};

}  // namespace shell
