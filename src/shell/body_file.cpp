/*
 * Stores an uploaded body in a uniquely named ".part" file, locked while it is written. `append`
 * and `fill` add bytes up to a limit. `finish_as` syncs the file and renames it to its target. A
 * body that is never finished has its file removed by the destructor.
 */
#include "shell/body_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace shell {

namespace {

constexpr std::string_view kSuffix = ".part";
constexpr size_t kReadBlock = size_t{256} << 10;

std::string error_text(int error) { return std::system_category().message(error); }

}  // namespace

std::expected<BodyFile, std::string> BodyFile::create(const BodyFilePlace& place) {
  std::error_code ec;
  std::filesystem::create_directories(place.folder, ec);
  if (ec) return std::unexpected(ec.message());
  // With prefix "up-", the name is "<folder>/up-XXXXXX.part"; `mkostemps` replaces the six X's and
  // leaves the 5-byte ".part" suffix alone.
  std::string name = (place.folder / (place.prefix + "XXXXXX")).string() + std::string(kSuffix);
  // Made 0600 whatever the umask.
  UniqueFd fd(::mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_text(errno));
  // Non-blocking, so the call fails instead of waiting; the new file is removed before the error
  // is returned.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    return std::unexpected(error_text(error));
  }
  return BodyFile(std::move(fd), std::move(name), place.limit);
}

BodyFile::BodyFile(BodyFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      limit_(other.limit_),
      size_(other.size_),
      write_error_(std::move(other.write_error_)) {}

BodyFile::~BodyFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool BodyFile::append(std::string_view bytes) {
  if (over_limit()) return false;
  // The check subtracts, so a very large count cannot wrap a sum. Example: limit 10, size 8, and 3
  // new bytes: 3 > 2, so the body is refused and the size becomes 11.
  if (bytes.size() > limit_ - size_) {
    size_ = limit_ + 1;
    // Nothing of a refused body is kept: its space goes back at once.
    if (::ftruncate(fd_.get(), 0) != 0 && !write_error_) write_error_ = error_text(errno);
    return false;
  }
  size_ += bytes.size();
  // A failed write is remembered but the bytes are still counted, so reading goes on; EIO is used
  // if `errno` was left at 0.
  if (!write_error_ && !write_all(fd_.get(), bytes)) write_error_ = error_text(errno ? errno : EIO);
  return true;
}

bool BodyFile::fill(const Read& read) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
  for (;;) {
    const auto n = read(std::span<char>(buffer.get(), kReadBlock));
    if (!n) return false;
    if (*n == 0) return true;
    // A refused body still ends the read successfully; the limit is for the caller to check.
    if (!append(std::string_view(buffer.get(), *n))) return true;
  }
}

std::expected<void, std::string> BodyFile::finish_as(const std::filesystem::path& target) {
  int error = 0;
  if (::fsync(fd_.get()) != 0) error = errno;
  // Renamed while still locked, so no sweep can take it on the way.
  if (error == 0 && ::rename(path_.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) return std::unexpected(error_text(error));
  // An empty path keeps the destructor from removing the finished file.
  path_.clear();
  fd_.reset();
  return {};
}

}  // namespace shell
