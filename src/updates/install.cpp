#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "shell/fd_io.h"
#include "shell/files.h"
#include "updates/updater.h"

namespace updates {

namespace {

std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// What every file an install leaves beside the program is named, before six letters or digits:
// ".", the program's name and ".update-". Appended piece by piece: g++ 12 warns (-Wrestrict,
// wrongly) on `"literal" + std::string&&`.
std::string leftover_prefix(std::string_view executable_name) {
  std::string prefix(1, '.');
  prefix.append(executable_name).append(".update-");
  return prefix;
}

// A random name of the installer's form beside `target`.
std::filesystem::path install_name(const std::filesystem::path& target) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = leftover_prefix(target.filename().string());
  for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
  return target.parent_path() / name;
}

// A rename lasts once its folder is synced.
void sync_folder(const std::filesystem::path& dir) {
  if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Whether `link` failed because the file system has no hard links (as FAT and some network
// file systems), rather than for a reason a copy would meet as well.
bool no_links_here(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == ENOSYS;
}

// A copy of `target` (whose status is `status`) at the new file `name`, synced. The error is
// empty when the name is taken.
std::expected<void, std::string> copy_to(const std::filesystem::path& target, const struct stat& status,
                                         const std::filesystem::path& name) {
  shell::UniqueFd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(failure("open the previous program"));
  shell::UniqueFd out(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
  if (out.get() < 0)
    return std::unexpected(errno == EEXIST ? std::string() : failure("copy the previous program"));
  const auto fail = [&](std::string_view what) {
    std::string error = failure(what);
    ::unlink(name.c_str());
    return std::unexpected(std::move(error));
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read the previous program");
    if (n == 0) break;
    if (!shell::write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n))))
      return fail("copy the previous program");
  }
  if (::fchmod(out.get(), status.st_mode & 07777) != 0 || ::fsync(out.get()) != 0)
    return fail("copy the previous program");
  return {};
}

// Keeps the program file `target` beside itself under a leftover's name: a second link where
// the file system has them, a copy otherwise.
std::expected<std::filesystem::path, std::string> keep_previous(const std::filesystem::path& target,
                                                                const struct stat& status,
                                                                KeepPrevious keep) {
  bool copy = keep == KeepPrevious::kCopy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = install_name(target);
    if (!copy) {
      if (::link(target.c_str(), name.c_str()) == 0) return name;
      if (errno == EEXIST) continue;
      if (!no_links_here(errno)) return std::unexpected(failure("keep the previous program"));
      copy = true;
    }
    auto copied = copy_to(target, status, name);
    if (copied) return name;
    if (!copied.error().empty()) return std::unexpected(std::move(copied.error()));
  }
  return std::unexpected(std::string("keep the previous program: no free name"));
}

}  // namespace

std::expected<std::filesystem::path, InstallFailure> replace_executable(
    const std::filesystem::path& target, std::string_view bytes, KeepPrevious keep,
    const std::function<void()>& before_rename) {
  // An archive that this machine cannot start would leave nothing that can start again.
  if (auto structure = program_structure(bytes); !structure)
    return std::unexpected(InstallFailure{true, std::move(structure.error())});
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(InstallFailure{false, failure("stat")});
  if (!S_ISREG(old.st_mode)) return std::unexpected(InstallFailure{false, "not a regular file"});

  const auto dir = target.parent_path();
  std::string temp = (dir / (leftover_prefix(target.filename().string()) + "XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(InstallFailure{false, failure("create")});
  // Held until the file is in place, so a start's sweep of leftovers passes it by.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  // Nothing is left beside the program when a step fails.
  const auto give_up = [&](std::string error, bool cannot_start = false) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(InstallFailure{cannot_start, std::move(error)});
  };
  if (!shell::write_all(fd, bytes)) return give_up(failure("write"));
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up(failure("chmod"));
  if (::fsync(fd) != 0) return give_up(failure("sync"));
  // The file as it will run: its folder's file system, its libraries, this machine's loader.
  if (auto runs = starts_here(bytes, temp); !runs) return give_up(std::move(runs.error()), true);
  // The program that runs now stays beside the new one until the new one has started (its
  // start sweeps it away), so a restart that fails can put it back.
  auto previous = keep_previous(target, old, keep);
  if (!previous) return give_up(std::move(previous.error()));
  if (before_rename) before_rename();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string error = failure("rename");
    ::unlink(previous->c_str());
    return give_up(std::move(error));
  }
  // Closed before the program starts again: a file open for writing cannot be run.
  ::close(fd);
  fd = -1;
  sync_folder(dir);
  return *previous;
}

std::expected<void, std::string> put_back(const std::filesystem::path& target,
                                          const std::filesystem::path& previous) {
  if (::rename(previous.c_str(), target.c_str()) != 0) return std::unexpected(failure("rename"));
  sync_folder(target.parent_path());
  return {};
}

bool is_install_leftover(std::string_view name, std::string_view executable_name) {
  const std::string prefix = leftover_prefix(executable_name);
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
