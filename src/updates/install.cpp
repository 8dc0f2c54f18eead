#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/fd_io.h"
#include "updates/updater.h"

namespace updates {

namespace {

// The first bytes of every executable this platform runs.
constexpr std::string_view kElfMagic = "\177ELF";

std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  // An archive that is not a program would leave nothing that can start again.
  if (!bytes.starts_with(kElfMagic)) return std::unexpected(std::string("the archive is not an executable"));
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(failure("stat"));
  if (!S_ISREG(old.st_mode)) return std::unexpected(std::string("not a regular file"));

  const auto dir = target.parent_path();
  std::string temp =
      (dir / std::string(".").append(target.filename().string()).append(".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("create"));
  // Nothing is left beside the program when a step fails.
  const auto give_up = [&](std::string_view what) {
    std::string error = failure(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (!shell::write_all(fd, bytes)) return give_up("write");
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up("chmod");
  if (::fsync(fd) != 0) return give_up("sync");
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up("close");
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up("rename");
  // The rename itself lasts once the folder is synced.
  if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace updates
