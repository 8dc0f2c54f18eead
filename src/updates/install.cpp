#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/fd_io.h"
#include "shell/files.h"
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
  // Held until the file is in place, so a start's sweep of leftovers passes it by.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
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
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up("rename");
  // Closed before the program starts again: a file open for writing cannot be run.
  ::close(fd);
  fd = -1;
  // The rename itself lasts once the folder is synced.
  if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

bool is_install_leftover(std::string_view name, std::string_view executable_name) {
  // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) on `"literal" + std::string&&`.
  std::string prefix(1, '.');
  prefix.append(executable_name).append(".update-");
  if (executable_name.empty() || name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  const auto random = name.substr(prefix.size());
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

void remove_install_leftovers(const std::filesystem::path& executable) {
  if (executable.empty() || !executable.has_filename()) return;
  const std::string name = executable.filename().string();
  for (const auto& entry : shell::folder_entries(executable.parent_path()))
    if (is_install_leftover(entry.filename().string(), name)) shell::remove_unlocked_file(entry);
}

}  // namespace updates
