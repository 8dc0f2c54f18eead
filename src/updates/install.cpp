#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updates/updater.h"

namespace updates {

namespace {

std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  // An archive that is not a program would leave nothing that can start again.
  if (!bytes.starts_with("\x7f"
                         "ELF"))
    return std::unexpected(std::string("the archive is not an executable"));
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(failure("stat"));
  if (!S_ISREG(old.st_mode)) return std::unexpected(std::string("not a regular file"));

  const auto dir = target.parent_path();
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("create"));
  const auto give_up = [&](std::string_view what) {
    std::string error = failure(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (!write_all(fd, bytes)) return give_up("write");
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up("chmod");
  if (::fsync(fd) != 0) return give_up("sync");
  if (::close(fd) != 0) {
    std::string error = failure("close");
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string error = failure("rename");
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  // The rename itself lasts once the folder is synced.
  if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace updates
